/*
 * Reads values out of a manifest's XML tree and picks from it what to play. `SelectRepresentation`
 * finds the AdaptationSet of the wanted kind, drops the Representations for which `FindAddressing`
 * finds no way to name segments, and chooses among the rest by bandwidth. Attributes are looked up
 * in the tree at each call; nothing is cached here.
 */
#include "dash/mpd/manifest.h"

#include <algorithm>

#include "dash/mpd/mpd_time.h"
#include "platform/text/utf.h"
#include "props/props.h"
#include "props/xml/reader.h"

namespace drevo::dash {
namespace {

/// By `StreamKind`.
constexpr std::u16string_view kMimeWords[] = {u"video", u"audio", u"ttml"};

Time DurationAttr(const XMLNodePtr& node, std::u16string_view name) { return ParseIsoDuration(Get(node, name, u"")); }

// The type may stand on the set or only on its Representations, so both are searched. Any part may
// match: "audio" fits "audio/mp4".
bool AdaptationSetHasMimeType(const XMLNodePtr& set, std::u16string_view word) {
  const auto hasWord = [word](const XMLNodePtr& node) { return Get(node, u"mimeType", u"").find(word) != word.npos; };
  return hasWord(set) || std::ranges::any_of(ChildrenNamed(set, u"Representation"), hasWord);
}

XMLNodePtr FindAdaptationSet(const XMLNodePtr& period, StreamKind kind, size_t occurrence) {
  for (const XMLNodePtr& set : ChildrenNamed(period, u"AdaptationSet")) {
    // `occurrence` goes down only for sets that match, because `&&` skips the decrement for the
    // others. Asking for audio 1 among video, audio, audio gives the third set.
    if (AdaptationSetHasMimeType(set, kMimeWords[static_cast<int>(kind)]) && occurrence-- == 0) return set;
  }
  return nullptr;
}

/// The rank, by rising bandwidth, of the one to play among `count`.
size_t ChooseRepresentation(size_t count, Quality quality) {
  // `count` must not be 0, or `count - 1` would wrap. Of four, `kMedium` takes rank 2; of two it
  // takes rank 1, as `kHigh` does.
  if (quality == Quality::kHigh) return count - 1;
  return quality == Quality::kMedium ? count / 2 : 0;
}

}  // namespace

bool Presentation::IsLive() const { return Get(mpd, u"type", u"") == u"dynamic"; }

// The time of publication says when the manifest was written, not when its segments exist, so it has no part here.
std::optional<Time> Presentation::LiveOrigin() const {
  const std::optional<int64_t> available = ParseXsDateTime(Get(mpd, u"availabilityStartTime", u""));
  if (!IsLive() || !available) return std::nullopt;
  // A Period without a usable start gives kNoDuration, which is -1; `max` turns that into no
  // offset.
  return *available * kSecond + std::max<Time>(DurationAttr(period, u"start"), 0);
}

Time Presentation::Duration() const {
  const Time whole = DurationAttr(mpd, u"mediaPresentationDuration");
  return whole >= 0 ? whole : DurationAttr(period, u"duration");
}

Time Presentation::SeekableDuration() const {
  const Time whole = DurationAttr(mpd, u"mediaPresentationDuration");
  // Here a whole of 0 gives way to the Period's duration as well. With a second Period, `whole` is
  // returned even when it is kNoDuration.
  return whole > 0 || FindNthNode(mpd, u"Period", 1) ? whole : DurationAttr(period, u"duration");
}

XMLNodePtr LoadMpdDocument(std::string_view utf8) {
  const XMLNodePtr root = CreateNode(u"");
  return Succeeded(ParseXml(root, ToUtf16(utf8.substr(0, utf8.find('\0'))))) ? root : nullptr;
}

bool IsPlayableManifest(const XMLNodePtr& mpd) {
  return mpd && mpd->IsNamed(u"MPD") && GetNode(GetNode(mpd, u"Period"), u"AdaptationSet");
}

std::vector<XMLNodePtr> ChildrenNamed(const XMLNodePtr& node, std::u16string_view name) {
  std::vector<XMLNodePtr> children = node ? node->GetChildren() : std::vector<XMLNodePtr>();
  std::erase_if(children, [name](const XMLNodePtr& child) { return child->IsText() || !child->IsNamed(name); });
  return children;
}

std::optional<Addressing> FindAddressing(const Representation& representation) {
  const XMLNodePtr levels[] = {representation.node, representation.adaptationSet, representation.presentation.period};
  for (const XMLNodePtr& level : levels) {
    if (const XMLNodePtr list = GetNode(level, u"SegmentList")) return Addressing{Addressing::kList, list};
    if (const XMLNodePtr form = GetNode(level, u"SegmentTemplate")) return Addressing{Addressing::kTemplate, form};
  }
  // Reached only when no level has a list or template, so a Period's SegmentTemplate wins over a
  // Representation's own BaseURL.
  for (const XMLNodePtr& level : levels) {
    if (GetNode(level, u"BaseURL")) return Addressing{Addressing::kSingle, GetNode(level, u"SegmentBase")};
  }
  return std::nullopt;
}

std::optional<Representation> SelectRepresentation(const Presentation& presentation, StreamKind kind, size_t occurrence,
                                                   Quality quality) {
  const XMLNodePtr set = FindAdaptationSet(presentation.period, kind, occurrence);
  std::vector<XMLNodePtr> nodes = ChildrenNamed(set, u"Representation");
  std::erase_if(nodes, [&](const XMLNodePtr& node) { return !FindAddressing({presentation, set, node}); });
  if (nodes.empty()) return std::nullopt;

  // The sort is stable, so Representations of equal bandwidth keep the manifest's order.
  std::ranges::stable_sort(nodes, {}, [](const XMLNodePtr& node) { return Get<uint64_t>(node, u"bandwidth"); });
  return Representation{presentation, set, nodes[ChooseRepresentation(nodes.size(), quality)]};
}

}  // namespace drevo::dash
