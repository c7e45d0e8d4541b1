// The decisions of playback: which frame to ask for at a rate, and what the receiver sees at the out point.
#pragma once

#include <optional>
#include <string>

#include "drevo/records.h"
#include "props/xml_node.h"

namespace drevo {

struct StepOptions {
  double maxForwardRate = 4;  ///< Up to this rate every frame is delivered.
  double maxReverseRate = 2;  ///< Up to this rate frames are decoded ahead.
  bool forwardDirect = false;
  bool reverseDirect = false;

  static StepOptions From(const XMLNodePtr& options);
};

/// The way from one pushed frame to the next.
struct PlaybackStep {
  double frames = 1;  ///< At least 1; the reader counts whole ones.
  bool reverse = false;
  bool direct = false;  ///< Decoding ahead would be wasted.

  /// The hints of the frame request.
  std::u16string Hints() const;
  /// Whether the frame reached does not follow on from the one before.
  bool Jumps() const { return reverse || frames > 1; }
};

PlaybackStep ChooseStep(double rate, const StepOptions& options);

/// The option "out_point.mode". Only the option "loop" makes a source loop, so its value "loop" holds like no value.
enum class OutPointMode { kHold, kWait, kEndOfStream };

inline constexpr std::u16string_view kOutPointModeOption = u"out_point.mode";
/// The names of the modes after the first, which is no value.
inline constexpr std::u16string_view kOutPointModeNames[] = {u"wait", u"eof"};

OutPointMode ReadOutPointMode(const XMLNodePtr& options);

/// The record of the last picture, shown once more after the frame with the record `previous`.
FrameTimeRecord HeldRecord(const FrameTimeRecord& previous);

/// The record of the last picture, moved to the frame slot of a `position` beyond the end.
FrameTimeRecord RecordAtPosition(FrameTimeRecord record, Time position, const VideoFormatDesc& video);

}  // namespace drevo
