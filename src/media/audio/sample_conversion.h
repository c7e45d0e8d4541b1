// Between interleaved blocks, in which audio crosses interfaces, and planes, in which it is worked on.
//
// Planes hold 16-bit integers for a format of 16 bits and floats of full scale 1 for every other. Blocks hold the
// format's own bits, with 20 and 24 packed in three bytes. Counts are in samples of each channel.
#pragma once

#include <cstdint>

#include "media/format/audio_format.h"

namespace drevo {

constexpr bool HasFloatPlanes(const AudioFormatDesc& format) { return format.bitsPerSample != 16; }
constexpr int32_t PlaneSampleBytes(const AudioFormatDesc& format) { return HasFloatPlanes(format) ? 4 : 2; }

/// Writes one plane for each channel of `blockFormat`, in the sample type of `planeFormat`.
void DeinterleaveAudio(const AudioFormatDesc& blockFormat, const uint8_t* block, int32_t samples,
                       uint8_t* const* planes, const AudioFormatDesc& planeFormat);

/// Reads one plane for each channel of `planeFormat` and writes a block with the bits of `blockFormat`, clipping.
void InterleavePlanarAudio(const AudioFormatDesc& planeFormat, const uint8_t* const* planes, int32_t samples,
                           uint8_t* block, const AudioFormatDesc& blockFormat);

// Plain copies of 2-byte and 4-byte samples, for any number of channels.
void InterleaveSamples16(const uint8_t* const* planes, int32_t channels, int32_t samples, uint8_t* block);
void InterleaveSamples32(const uint8_t* const* planes, int32_t channels, int32_t samples, uint8_t* block);
void DeinterleaveSamples16(const uint8_t* block, int32_t channels, int32_t samples, uint8_t* const* planes);
void DeinterleaveSamples32(const uint8_t* block, int32_t channels, int32_t samples, uint8_t* const* planes);

/// Doubles, from one plane for each channel or, with `planes` of one entry and `planar` false, from one block, as an
/// interleaved block of floats: the floats nearest them, clamped to the finite ones.
void InterleaveDoublesAsFloats(const uint8_t* const* planes, bool planar, int32_t channels, int32_t samples,
                               float* block);

/// The same for samples of 1, 2, 3 or 4 bytes; any other size copies nothing.
void InterleaveSampleBytes(int32_t sampleBytes, const uint8_t* const* planes, int32_t channels, int32_t samples,
                           uint8_t* block);
void DeinterleaveSampleBytes(int32_t sampleBytes, const uint8_t* block, int32_t channels, int32_t samples,
                             uint8_t* const* planes);

}  // namespace drevo
