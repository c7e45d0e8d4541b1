/*
 * Moves samples between interleaved blocks and planes, converting their type on the way. The two
 * format-driven entry points choose a routine by the plane type, and that routine then switches on
 * the bits of the block. Split and Join are the loops beneath most of these paths; bulk vector
 * conversions serve where rounding and saturation are needed. Nothing is kept between calls, and
 * the caller provides planes and blocks that are large enough.
 */
#include "media/audio/sample_conversion.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "media/audio/packed_sample.h"
#include "primitives/unaligned.h"
#include "primitives/vector/convert_samples.h"
#include "primitives/vector/interleave.h"

namespace drevo {
namespace {

// Gathers one channel at a time by stepping over the others. With two channels of three-byte
// samples the stride is 6, and channel 1 is read at bytes 3, 9 and 15. The step in the plane
// follows the converted type, so 16-bit input that becomes float advances by 4.
template <class Sample, class Convert = std::identity>
void Split(const uint8_t* block, int32_t channels, int32_t samples, uint8_t* const* planes, Convert convert = {}) {
  const size_t stride = channels * sizeof(Sample);
  for (int32_t channel = 0; channel < channels; ++channel) {
    const uint8_t* from = block + channel * sizeof(Sample);
    uint8_t* to = planes[channel];
    for (int32_t i = 0; i < samples; ++i) {
      const auto converted = convert(Load<Sample>(from + i * stride));
      Store(to + i * sizeof converted, converted);
    }
  }
}

// The mirror of Split: here the stride in the block follows the converted type, so 16-bit planes
// joined as Int24 advance by 3 bytes for each channel.
template <class Sample, class Convert = std::identity>
void Join(const uint8_t* const* planes, int32_t channels, int32_t samples, uint8_t* block, Convert convert = {}) {
  constexpr size_t kBytes = sizeof(convert(Sample{}));
  const size_t stride = channels * kBytes;
  for (int32_t channel = 0; channel < channels; ++channel) {
    const uint8_t* from = planes[channel];
    uint8_t* to = block + channel * kBytes;
    for (int32_t i = 0; i < samples; ++i) Store(to + i * stride, convert(Load<Sample>(from + i * sizeof(Sample))));
  }
}

// Integers are scaled by their full range, so the lowest 16-bit value, -32768, becomes -1 and
// 32767 falls just short of 1. 20-bit samples take the scale of 24-bit ones, as they fill the same
// three bytes. 32-bit integers are rounded to the 24 significant bits of a float.
void SplitToFloat(int32_t bits, const uint8_t* block, int32_t channels, int32_t samples, uint8_t* const* planes) {
  switch (bits) {
    case 16: return Split<int16_t>(block, channels, samples, planes, [](int16_t s) { return s * 0x1p-15f; });
    case 20:
    case 24: return Split<Int24>(block, channels, samples, planes, [](Int24 s) { return s.Value() * 0x1p-23f; });
    case 32: return Split<int32_t>(block, channels, samples, planes, [](int32_t s) { return s * 0x1p-31f; });
    case kFloatSamples: return DeinterleaveSamples32(block, channels, samples, planes);
  }
}

/// Wider samples become 16-bit ones rounded to nearest, ties to even, and saturated: cutting the low bits off would
/// leave a bias of half a step.
void SplitTo16(int32_t bits, const uint8_t* block, int32_t channels, int32_t samples, uint8_t* const* planes) {
  if (bits == 16) return DeinterleaveSamples16(block, channels, samples, planes);
  // The whole block is converted while still interleaved, in scratch memory, and is split into
  // planes at the end.
  const int32_t count = channels * samples;
  std::vector<int16_t> rounded(static_cast<size_t>(count));
  // The exponent of -15 multiplies by 32768, so a sample of 1.0 lands one above the range and
  // saturates to 32767.
  if (bits == kFloatSamples) {
    ConvertSamples_32f16s(reinterpret_cast<const float*>(block), rounded.data(), count, RoundMode::kNearestEven, -15);
  } else {
    std::vector<int32_t> wide(static_cast<size_t>(count));
    if (bits == 32) {
      std::memcpy(wide.data(), block, wide.size() * sizeof(int32_t));
    } else {
      ConvertSamples_24s32s(block, wide.data(), count);
    }
    // Drops the surplus width, 16 or 8 bits. From 24 bits, 384 is 1.5 steps and becomes 2, while
    // 128 is half a step and becomes 0.
    ConvertSamples_32s16s(wide.data(), rounded.data(), count, bits == 32 ? 16 : 8);
  }
  DeinterleaveSamples16(reinterpret_cast<const uint8_t*>(rounded.data()), channels, samples, planes);
}

void JoinFrom16(int32_t bits, const uint8_t* const* planes, int32_t channels, int32_t samples, uint8_t* block) {
  switch (bits) {
    case 16: return InterleaveSamples16(planes, channels, samples, block);
    case 20:
    // Widening fills the low bits with zeros, so SplitTo16 gets the same value back: 3 becomes
    // 768, and 768 / 256 is 3.
    case 24: return Join<int16_t>(planes, channels, samples, block, [](int16_t s) { return Int24::From(s << 8); });
    case 32: return Join<int16_t>(planes, channels, samples, block, [](int16_t s) -> int32_t { return s << 16; });
    case kFloatSamples: return Join<int16_t>(planes, channels, samples, block, [](int16_t s) { return s * 0x1p-15f; });
  }
}

void JoinFromFloat(int32_t bits, const uint8_t* const* planes, int32_t channels, int32_t samples, uint8_t* block) {
  // Fixed in size, which is why HasWork must turn away higher channel counts before this runs.
  std::array<const float*, kMaxAudioChannels> floats;
  for (int32_t channel = 0; channel < channels; ++channel) {
    floats[channel] = reinterpret_cast<const float*>(planes[channel]);
  }
  switch (bits) {
    case 16: InterleaveSamples_32f16s(floats.data(), channels, samples, reinterpret_cast<int16_t*>(block)); break;
    case 20:
    case 24: InterleaveSamples_32f24s(floats.data(), channels, samples, block); break;
    case 32:
      // Floats and 32-bit integers are equally wide, so the floats are interleaved into the block
      // first and converted there in place. No scratch memory is needed.
      InterleaveSamples32(planes, channels, samples, block);
      ConvertSamples_32f32s(reinterpret_cast<const float*>(block), reinterpret_cast<int32_t*>(block),
                            channels * samples, RoundMode::kNearestEven, -31);
      break;
    case kFloatSamples: InterleaveSamples32(planes, channels, samples, block); break;
  }
}

// When this is false, the callers return without touching their output.
bool HasWork(int32_t channels, int32_t samples) {
  return channels >= 1 && channels <= kMaxAudioChannels && samples >= 1;
}

}  // namespace

void DeinterleaveAudio(const AudioFormatDesc& blockFormat, const uint8_t* block, int32_t samples,
                       uint8_t* const* planes, const AudioFormatDesc& planeFormat) {
  // The channel count comes from the block's format; `planeFormat` decides just the sample type.
  if (!HasWork(blockFormat.channels, samples)) return;
  const auto split = HasFloatPlanes(planeFormat) ? SplitToFloat : SplitTo16;
  split(blockFormat.bitsPerSample, block, blockFormat.channels, samples, planes);
}

void InterleavePlanarAudio(const AudioFormatDesc& planeFormat, const uint8_t* const* planes, int32_t samples,
                           uint8_t* block, const AudioFormatDesc& blockFormat) {
  // Here the channel count comes from the planes' format, and `blockFormat` gives just the bits.
  if (!HasWork(planeFormat.channels, samples)) return;
  const auto join = HasFloatPlanes(planeFormat) ? JoinFromFloat : JoinFrom16;
  join(blockFormat.bitsPerSample, planes, planeFormat.channels, samples, block);
}

void InterleaveSamples16(const uint8_t* const* planes, int32_t channels, int32_t samples, uint8_t* block) {
  Join<uint16_t>(planes, channels, samples, block);
}

void InterleaveSamples32(const uint8_t* const* planes, int32_t channels, int32_t samples, uint8_t* block) {
  Join<uint32_t>(planes, channels, samples, block);
}

void InterleaveDoublesAsFloats(const uint8_t* const* planes, bool planar, int32_t channels, int32_t samples,
                               float* block) {
  if (channels < 1 || samples < 1) return;
  if (!planar) {
    // Already interleaved, so the order stays and one pass covers all channels.
    ConvertSamples_64f32f(reinterpret_cast<const double*>(planes[0]), block, channels * samples);
    return;
  }
  // One scratch plane serves every channel in turn.
  std::vector<float> plane(samples);
  for (int32_t channel = 0; channel < channels; ++channel) {
    ConvertSamples_64f32f(reinterpret_cast<const double*>(planes[channel]), plane.data(), samples);
    // The index is widened before multiplying, so a long block does not overflow 32 bits.
    for (int32_t i = 0; i < samples; ++i) block[ptrdiff_t{i} * channels + channel] = plane[i];
  }
}

void DeinterleaveSamples16(const uint8_t* block, int32_t channels, int32_t samples, uint8_t* const* planes) {
  Split<uint16_t>(block, channels, samples, planes);
}

void DeinterleaveSamples32(const uint8_t* block, int32_t channels, int32_t samples, uint8_t* const* planes) {
  Split<uint32_t>(block, channels, samples, planes);
}

void InterleaveSampleBytes(int32_t sampleBytes, const uint8_t* const* planes, int32_t channels, int32_t samples,
                           uint8_t* block) {
  switch (sampleBytes) {
    case 1: return Join<uint8_t>(planes, channels, samples, block);
    case 2: return Join<uint16_t>(planes, channels, samples, block);
    // Int24 is copied as three bytes with no conversion, so neither sign nor byte order matters
    // here.
    case 3: return Join<Int24>(planes, channels, samples, block);
    case 4: return Join<uint32_t>(planes, channels, samples, block);
  }
}

void DeinterleaveSampleBytes(int32_t sampleBytes, const uint8_t* block, int32_t channels, int32_t samples,
                             uint8_t* const* planes) {
  switch (sampleBytes) {
    case 1: return Split<uint8_t>(block, channels, samples, planes);
    case 2: return Split<uint16_t>(block, channels, samples, planes);
    case 3: return Split<Int24>(block, channels, samples, planes);
    case 4: return Split<uint32_t>(block, channels, samples, planes);
  }
}

}  // namespace drevo
