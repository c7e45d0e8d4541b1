#include "reader/engine/reverse.h"

#include <algorithm>

#include "media/format/audio_format.h"
#include "media/picture/mirror.h"
#include "props/props.h"

namespace drevo {
namespace {

/// The first four stand at the places of their Scan values.
constexpr std::u16string_view kInterlaceNames[] = {u"auto", u"top", u"bottom", u"progressive", u"inverse", u"field"};

}  // namespace

int64_t ReverseReach(size_t frameBytes, size_t bytes) {
  if (frameBytes == 0) return 0;
  return std::min<int64_t>(static_cast<int64_t>(bytes / frameBytes), kLongestReverseStep);
}

ReverseStep PlanReverseStep(Time through, int64_t length, int64_t reach, const FrameGrid& grid) {
  // Blocks that start where they are asked for must still add up to one that starts at `through`.
  if (grid.exactPositions) length = std::min<int64_t>(length, through / grid.Frames(1));
  const Time from = std::min(grid.Snap(std::max<Time>(through - grid.Frames(length), 0)), through);
  const Time earliest = grid.Snap(std::max<Time>(through - grid.Frames(std::max<int64_t>(reach, 1) - 1), 0));
  return {from, through, grid.exactPositions ? from : std::min(earliest, from), grid.slack, {}};
}

void PrepareReverseFrame(IPlatformFrame& frame, const XMLNodePtr& options) {
  FrameInfo info;
  if (Failed(frame.GetInfo(&info))) return;
  const int scan = GetAttrEnum(options, u"interlace", kInterlaceNames).value_or(info.videoFormat.scan);
  if (info.video && (scan == kScanTopFirst || scan == kScanBottomFirst)) ShiftUpOneRow(info.video, info.videoFormat);
  if (info.audio && IsUsableAudioFormat(info.audioFormat)) {
    FlipRowsVertically(info.audio, info.audioBytes, AudioBlockAlign(info.audioFormat));
  }
  info.time.flags |= kFrameReversed;
  frame.SetTime(&info.time);
}

}  // namespace drevo
