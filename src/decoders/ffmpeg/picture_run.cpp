#include "decoders/ffmpeg/picture_run.h"

#include <algorithm>

namespace drevo {

std::optional<Time> PictureRun::Take(std::optional<PictureSpan> span, bool kept, bool handedOut, size_t reordered,
                                     Time until, Time lastOut) {
  unordered = unordered || !span;
  // Only pictures that are sure to be decoded count. Where FFmpeg decodes one that it may leave out, it holds more
  // pictures than counted, and gives each sooner than counted, never later.
  if (!kept || unordered) return std::nullopt;

  const auto later = [](const Waiting& a, const Waiting& b) { return a.span.start > b.span.start; };
  waiting.push_back({*span, !handedOut});
  std::ranges::push_heap(waiting, later);
  while (waiting.size() > reordered) {
    std::ranges::pop_heap(waiting, later);
    const Waiting settledOne = waiting.back();
    waiting.pop_back();
    // Damage that took the picture's references takes it too: the picture that shows at the end of the run, and the
    // one after it, are those that come out after it, and a run ended there would leave both to a decoding afresh.
    if (settledOne.withheld) continue;
    const PictureSpan& shown = settledOne.span;
    // Every picture that would show before this one has gone in. Frame threads may have given it out already.
    if (lastOut == kNoTime || shown.start > lastOut) settled.push_back(shown);
    if (until != kNoTime && shown.start > until) return shown.start;
  }
  return std::nullopt;
}

}  // namespace drevo
