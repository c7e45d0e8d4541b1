// The sound on either side of a frame's block, which lets the block be brought to another rate as though the whole
// stream had been resampled in one pass, whichever way the frame was reached.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/audio/resample_channel.h"
#include "media/format/audio_format.h"

namespace drevo {

/// The named data of a frame that carries its block's margin.
inline constexpr char16_t kSoundMarginName[] = u"AMRG";
/// The samples of each side: the filter's reach, and the rounding of where a block starts.
inline constexpr int32_t kSoundMarginSamples = kResamplerHalfLength + 16;

/// Where a frame's block lies in its stream, and the margin's layout. The named data holds this, then the samples
/// before the block and the samples after it, both interleaved in the block's format.
struct SoundMarginHeader {
  int64_t firstSample = 0;  ///< Of the block: sample n of the stream lies at n / rate from the time line's start.
  Time start = 0;           ///< The frame's times when its block was cut: it is resampled for these.
  Time stop = 0;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  int32_t bitsPerSample = 0;
  int32_t samples = 0;  ///< On each side.
};

/// Replaces `margin` by the margin of a block of `format` that starts at `firstSample`, cut for the frame [start,
/// stop): `before` and `after` point to `kSoundMarginSamples` samples of each channel, in planes of the format.
void WriteSoundMargin(const AudioFormatDesc& format, int64_t firstSample, Time start, Time stop,
                      const uint8_t* const* before, const uint8_t* const* after, std::vector<uint8_t>& margin);

/// The samples of the frame at `rate` (`BlockSamples`), for the times that the margin names. The block is interleaved
/// in `format`, and so is the result. S_FALSE and nothing when the margin does not belong to such a block; E_FAIL when
/// no filter can be made.
HRESULT ResampleWithMargin(const AudioFormatDesc& format, std::span<const uint8_t> block,
                           std::span<const uint8_t> margin, int32_t rate, std::vector<uint8_t>& resampled);

}  // namespace drevo
