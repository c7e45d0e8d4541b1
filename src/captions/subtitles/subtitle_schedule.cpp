/*
 * Queues decoded subtitles by start time and gives a frame what is due: bitmaps drawn onto it,
 * text as caption pairs. Add sorts a subtitle into one of two maps, and ApplyToFrame reads both. A
 * page replaces the one before it, while texts queue up and leave one pair per frame. Frames must
 * come in rising time order, since passed pages and sent pairs are dropped.
 */
#include "captions/subtitles/subtitle_schedule.h"

#include <algorithm>

#include "captions/packet_captions.h"
#include "captions/text/ass_captions.h"
#include "media/format/video_format.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

/// How long a text shows that has no duration.
constexpr Time kDefaultTextDuration = 3 * kSecond;
/// Bitmaps end above this part of the picture's height, where no overscan hides them.
constexpr double kSafeHeight = 0.95;
/// A subtitle that starts with the next frame may seem to start this much earlier, since stamps are rounded.
constexpr Time kRounding = kMillisecond;

// The times in the dialogue line go unused, as Add takes them from the subtitle.
std::vector<CaptionItem> PairsFor(const AVSubtitleRect& rectangle) {
  const std::string_view line = ViewOf(rectangle.ass);
  if (rectangle.type != SUBTITLE_ASS || !line.starts_with(kAssDialoguePrefix)) return {};
  const std::optional<DialogueCaption> caption = ConvertAssDialogueToCea608(line.substr(kAssDialoguePrefix.size()));
  return caption ? MakePairItems(caption->pairs) : std::vector<CaptionItem>();
}

}  // namespace

void SubtitleSchedule::Add(const AVSubtitle& subtitle, Time base, ImageSize canvas, const VideoFormatDesc& video) {
  const Time start = av_sat_add64(base, subtitle.start_display_time * kMillisecond);
  const Time stop = av_sat_add64(base, subtitle.end_display_time * kMillisecond);
  Page page{stop, {}};
  Text text{stop == start ? av_sat_add64(start, kDefaultTextDuration) : stop, {}};

  for (const AVSubtitleRect* rectangle : std::span(subtitle.rects, subtitle.num_rects)) {
    std::ranges::move(PairsFor(*rectangle), std::back_inserter(text.pairs));
    if (SubtitleImage image; Succeeded(RenderBitmapSubtitle(*rectangle, canvas, &video, image))) {
      // Only ever moves an image up: with 1080 rows its bottom may reach 1026, so one 100 high
      // starts at 926 at most.
      const double y = std::min(rectangle->y * image.yScale, kSafeHeight * RowCount(video) - image.size.height);
      page.bitmaps.push_back(
          {image.frame, av_clipl_int32(std::llround(rectangle->x * image.xScale)), av_clipl_int32(std::llround(y))});
    }
  }

  // An empty page is stored too, since it clears the bitmaps before it. Texts with the same start
  // are all kept.
  if (text.pairs.empty()) {
    pages_.insert_or_assign(start, std::move(page));
  } else {
    texts_.emplace(start, std::move(text));
  }
  lastStart_ = start;
}

void SubtitleSchedule::ApplyToFrame(IPlatformFrame& frame, Time start, Time stop, bool skipped) {
  // A text that has begun stays, or its erasing pairs would never go out.
  if (skipped)
    std::erase_if(texts_, [&](const auto& entry) { return !entry.second.begun && entry.second.stop < start; });
  DrawPage(frame, start, stop - kRounding);
  SendPair(frame, start, stop - kRounding);
}

void SubtitleSchedule::DrawPage(IPlatformFrame& frame, Time start, Time stop) {
  // The page before `later` is the last to start in time, and older ones are superseded. It stays
  // stored for the frames that follow.
  const auto later = pages_.lower_bound(stop);
  if (later == pages_.begin()) return;
  const auto current = pages_.erase(pages_.begin(), std::prev(later));
  if (current->second.stop < start) {
    pages_.erase(current);
    return;
  }
  for (const Bitmap& bitmap : current->second.bitmaps) frame.DrawImage(bitmap.image.Get(), bitmap.x, bitmap.y, 1.0);
}

void SubtitleSchedule::SendPair(IPlatformFrame& frame, Time start, Time stop) {
  if (texts_.empty() || texts_.begin()->first >= stop) return;
  Text& text = texts_.begin()->second;
  // The erasing pairs wait until the text has ended: of 8 pairs, 6 go out on as many frames and 2
  // after `stop`. A later text waits until this one is empty.
  if (text.stop >= start && text.pairs.size() <= kErasingPairs) return;
  AttachPairs(frame, PairsOf(text.pairs.front()));
  text.begun = true;
  text.pairs.pop_front();
  if (text.pairs.empty()) texts_.erase(texts_.begin());
}

}  // namespace drevo
