/*
 * Finds the statistics node of a tree and resets it in place: attributes outside the kept list are
 * wiped, then the counters are written back as zeros.
 */
#include "objects/reader/statistics.h"

#include "props/props.h"

namespace drevo {
namespace {

constexpr std::u16string_view kKept[] = {
    u"path",          u"audio_in_msec",      u"audio_out_msec",    u"audio_empty_in",    u"audio_empty_out",
    u"audio.latency", u"audio_latency_msec", u"audio_period_msec", u"audio_buffer_msec", u"audio_drop"};

constexpr std::u16string_view kCounters[] = {u"breaks",        u"dups",          u"pauses",        u"time_breaks",
                                             u"time_over_200", u"time_over_166", u"time_over_133", u"time_less_50"};

}  // namespace

XMLNodePtr GetStatisticsNode(const XMLNodePtr& root) {
  const std::u16string path = Get<std::u16string>(root, u"object::statistics.extended");
  return GetOrCreateNode(root, path.empty() ? u"stat" : path);
}

void WritePlaybackStatistics(const XMLNodePtr& node) {
  if (!node) return;
  // Read before the wipe, which removes it too, as kKept does not name it: 4 becomes 5. The 64-bit
  // type keeps the addition from overflowing at INT32_MAX.
  const int64_t resets = Get<int32_t>(node, u"reset_counter");
  node->RemoveAttributesExcept(std::nullopt, kKept);
  Set(node, u"reset_counter", resets + 1);
  Set(node, u"live", false);
  for (const std::u16string_view counter : kCounters) Set(node, counter, 0);
}

}  // namespace drevo
