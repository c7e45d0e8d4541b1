// The manifest (MPD), which stays the tree that the XML reader made, and the choice of what to play from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "drevo/records.h"
#include "props/xml_node.h"

namespace drevo::dash {

enum class StreamKind { kVideo, kAudio, kText };

/// In the order of the values of "dash.video_quality". Nothing measures the network: `kAuto` is the lowest bandwidth.
enum class Quality { kAuto, kLow, kMedium, kHigh };

/// One Period of a manifest.
struct Presentation {
  XMLNodePtr mpd;
  XMLNodePtr period;
  /// The manifest's own directory.
  std::string documentBase;

  bool IsLive() const;
  /// Where the Period starts on the wall clock of a live presentation, in 100 ns since 1970; nothing when the
  /// presentation is not live or does not say when it became available.
  std::optional<Time> LiveOrigin() const;
  /// The manifest's duration, else the Period's, else kNoDuration.
  Time Duration() const;
  /// As `Duration`, but the Period's counts only when there is no other Period.
  Time SeekableDuration() const;
};

/// A Representation and the levels above it.
struct Representation {
  Presentation presentation;
  XMLNodePtr adaptationSet;
  XMLNodePtr node;
};

/// How a Representation names its segments.
struct Addressing {
  enum Kind { kSingle, kList, kTemplate };

  Kind kind;
  /// The SegmentBase, which may be null, the SegmentList or the SegmentTemplate.
  XMLNodePtr segmentInfo;
};

/// Null for a text that is no XML.
XMLNodePtr LoadMpdDocument(std::string_view utf8);

/// Whether the root is "MPD" and its first Period has an AdaptationSet. `mpd` may be null.
bool IsPlayableManifest(const XMLNodePtr& mpd);

std::vector<XMLNodePtr> ChildrenNamed(const XMLNodePtr& node, std::u16string_view name);

/// The innermost list or template, else the innermost BaseURL. Levels are not merged.
std::optional<Addressing> FindAddressing(const Representation& representation);

/// Picks by bandwidth among the Representations that have an addressing, in the AdaptationSet that is number
/// `occurrence` (from 0) of its kind.
std::optional<Representation> SelectRepresentation(const Presentation& presentation, StreamKind kind, size_t occurrence,
                                                   Quality quality);

}  // namespace drevo::dash
