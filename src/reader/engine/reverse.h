// Playing backwards. Decoders only go forwards, so the source is decoded in steps: jump some frames back, decode up to
// the frames already cached, and hand the new ones out from the last to the first.
#pragma once

#include "props/xml_node.h"
#include "reader/engine/frame_cache.h"
#include "reader/tracks/frame_grid.h"

namespace drevo {

struct ReverseStep {
  /// Whether a request for `time` is served by finishing this step.
  bool LeadsTo(Time time) const { return from <= time && time <= through; }
  bool IsDone() const {
    return !frames.IsEmpty() && (frames.Back().IsLast() || !IsOverAt(frames.Back().record, through, slack));
  }

  Time from = 0;      ///< The position of its first frame.
  Time through = 0;   ///< The position of its last.
  Time earliest = 0;  ///< How far back its first frame may start, where decoding up to `from` passes it anyway.
  /// The grid's, by which `through` lies within its frame: a position just before a frame is the frame before's.
  Time slack = kStampSlack;
  FrameCache frames;
};

/// A step takes in the frames that the way to its first one decodes anyway, as long as all its frames together take
/// no more memory than this, and no more than `kLongestReverseStep` of them.
inline constexpr size_t kReverseStepBytes = size_t{256} << 20;
inline constexpr int64_t kLongestReverseStep = 120;

/// How many frames of `frameBytes` a step may hold in `bytes`; 0 when their size is not known.
int64_t ReverseReach(size_t frameBytes, size_t bytes);

/// The step of about `length` frames that ends with the frame at `through`, and that may begin earlier, with the first
/// frame that decoding for it reaches, as long as it holds no more than `reach` frames.
ReverseStep PlanReverseStep(Time through, int64_t length, int64_t reach, const FrameGrid& grid);

/// Turns the audio round, and moves an interlaced picture up by a row so that its fields swap their order in time.
/// The option "interlace" overrides the frame's own scan. Nobody else may hold the frame or its picture yet.
void PrepareReverseFrame(IPlatformFrame& frame, const XMLNodePtr& options);

}  // namespace drevo
