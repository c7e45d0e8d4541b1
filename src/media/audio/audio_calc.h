// Cuts a stream of audio into blocks by time without losing a sample.
#pragma once

#include "media/format/audio_format.h"

namespace drevo {

/// Carries the fraction of a sample from one block to the next: at 29.97 frames a second and 48 kHz, five blocks have
/// 8008 samples. Takes no lock.
class MAudioCalc {
 public:
  /// A frame that starts further than this behind the last one's end does not continue it.
  static constexpr Time kDefaultGapLimit = 10 * kMillisecond;

  /// The samples of the next `duration` (in 100 ns, not negative); 0 for a format without a rate.
  int64_t DurationToSamples(const AudioFormatDesc& format, double duration);
  int64_t DurationToBytes(const AudioFormatDesc& format, double duration);

  /// The samples that belong to a frame: from the end of the frame before, when it follows that, else from its own
  /// start. A frame that does not stop after it starts lasts 1/29.97 s. A `gapLimit` of 0 bridges every gap.
  int64_t AudioBlockSamples(const AudioFormatDesc& format, const FrameTimeRecord& frame,
                            Time gapLimit = kDefaultGapLimit);
  int64_t AudioBlockBytes(const AudioFormatDesc& format, const FrameTimeRecord& frame,
                          Time gapLimit = kDefaultGapLimit);

  /// Forgets the fraction and the last frame.
  void Reset() { *this = {}; }

 private:
  double remainder_ = 0;  ///< In 100 ns.
  Time lastEnd_ = kNoTime;
};

}  // namespace drevo
