// The decoded subtitles of one track, from their decoding until they have left the screen. Bitmaps are drawn onto the
// frames; text goes with them as closed captions.
#pragma once

#include <deque>
#include <map>

#include "captions/data/caption_item.h"
#include "captions/subtitles/bitmap_subtitle.h"

namespace drevo {

/// All times are on the source's own time line. Not thread-safe.
class SubtitleSchedule {
 public:
  /// The display times of `subtitle` count from `base`. `canvas` and `video` are those of RenderBitmapSubtitle.
  void Add(const AVSubtitle& subtitle, Time base, ImageSize canvas, const VideoFormatDesc& video);
  /// Whether the subtitle added last starts at `time` or later, so that no other is needed before.
  bool Reaches(Time time) const { return lastStart_ >= time; }

  /// Gives `frame`, which shows from `start` to `stop`, what is due. Text that ended while frames were `skipped` is
  /// never sent.
  void ApplyToFrame(IPlatformFrame& frame, Time start, Time stop, bool skipped);

 private:
  struct Bitmap {
    ComPtr<IPlatformFrame> image;
    int32_t x = 0;
    int32_t y = 0;
  };
  /// Takes the place of the page before, even when it is empty.
  struct Page {
    Time stop = 0;
    std::vector<Bitmap> bitmaps;
  };
  struct Text {
    Time stop = 0;
    std::deque<CaptionItem> pairs;
    bool begun = false;
  };

  void DrawPage(IPlatformFrame& frame, Time start, Time stop);
  void SendPair(IPlatformFrame& frame, Time start, Time stop);

  std::map<Time, Page> pages_;  ///< By their start, as are the texts.
  std::multimap<Time, Text> texts_;
  Time lastStart_ = kNoTime;
};

}  // namespace drevo
