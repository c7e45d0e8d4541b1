/*
 * Splices one pair of times, formatted once per subtitle, into each ASS event that has its first
 * two commas.
 */
#include "decoders/ffmpeg/ass_dialogue.h"

#include <algorithm>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "platform/text/format.h"

namespace drevo {
namespace {

/// H:MM:SS.CC
std::string FormatAssTime(int64_t milliseconds) {
  // Negative times count as 0; adding 5 rounds to the nearest hundredth: 1235 gives 124, written
  // 0:00:01.24.
  const int64_t hundredths = (std::max<int64_t>(milliseconds, 0) + 5) / 10;
  const int64_t seconds = hundredths / 100;
  return Format("%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%02" PRId64, seconds / 3600, seconds / 60 % 60, seconds % 60,
                hundredths % 100);
}

/// Empty when `event` does not have its first fields.
std::string DialogueLine(std::string_view event, const std::string& times) {
  const size_t afterReadOrder = event.find(',');
  // Without a first comma, `npos + 1` wraps to 0 and this search fails too, so one check covers
  // both.
  const size_t afterLayer = event.find(',', afterReadOrder + 1);
  if (afterLayer == std::string_view::npos) return {};
  // Keeps the comma behind the layer: "0," from "5,0,Default".
  const std::string_view layer = event.substr(afterReadOrder + 1, afterLayer - afterReadOrder);
  return std::string("Dialogue: ").append(layer).append(times).append(event.substr(afterLayer));
}

}  // namespace

void RewriteAsDialogueLines(AVSubtitle& subtitle) {
  // From microseconds to milliseconds, the unit of the display times, which count from it.
  const int64_t base = subtitle.pts == AV_NOPTS_VALUE ? 0 : subtitle.pts / (AV_TIME_BASE / 1000);
  const std::string times =
      FormatAssTime(base + subtitle.start_display_time) + "," + FormatAssTime(base + subtitle.end_display_time);

  for (AVSubtitleRect* rectangle : std::span(subtitle.rects, subtitle.num_rects)) {
    if (rectangle->type != SUBTITLE_ASS || !rectangle->ass) continue;
    const std::string line = DialogueLine(rectangle->ass, times);
    if (line.empty()) continue;
    // FFmpeg frees this text with av_free, so its own allocator makes the copy, before the old
    // text goes.
    char* copy = av_strdup(line.c_str());
    if (!copy) throw std::bad_alloc();
    av_free(std::exchange(rectangle->ass, copy));
  }
}

}  // namespace drevo
