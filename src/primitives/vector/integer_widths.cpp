// The sample conversions from one integer width to another.

#include <algorithm>

#include "primitives/vector/block_loop.h"
#include "primitives/vector/convert_samples.h"
#include "primitives/vector/packed24.h"

namespace drevo {
namespace {

// RoundShiftLanes takes shifts of 1 to 31, so a larger scale acts as 31.
constexpr int kMaxShift = 31;

/// `narrow` turns two vectors of lanes into one of words.
template <typename Narrow>
void NarrowTo16(const int32_t* src, int16_t* dst, size_t count, Narrow narrow) {
  ForEachBlock<8, sizeof *src, sizeof *dst>(
      src, dst, count, [=](const uint8_t* in, uint8_t* out) { Store(out, narrow(Load(in), Load(in + kVectorBytes))); });
}

template <typename Narrow>
void NarrowTo24(const int32_t* src, uint8_t* dst, size_t count, Narrow narrow) {
  ForEachBlock<4, sizeof *src, kPacked24Bytes>(
      src, dst, count, [=](const uint8_t* in, uint8_t* out) { StorePacked24Lanes(out, narrow(Load(in))); });
}

/// Lanes times 2^shift, saturated to 24 bits.
__m128i ShiftLeftTo24(__m128i lanes, int shift) {
  // The limits are shifted down because a shifted lane may already have lost its high bits. With a
  // shift of 4 the upper limit is 8388607 >> 4 = 524287: that lane gives 8388592, while 524288
  // would give 8388608 and becomes kMax24.
  const __m128i tooHigh = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(kMax24 >> shift));
  // A lane equal to the shifted minimum also takes kMin24, which is exact for a shift of 4:
  // -524288 * 16 = -8388608.
  const __m128i aboveLowest = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(kMin24 >> shift));
  return Select(tooHigh, _mm_set1_epi32(kMax24),
                Select(aboveLowest, _mm_slli_epi32(lanes, shift), _mm_set1_epi32(kMin24)));
}

/// Streams once source and destination together exceed 2 MiB at level 1, or 4 MiB above it.
StoreMode SignExtendStoreMode(size_t count) {
  const SimdLevel level = SimdCpuLevel();
  const size_t limit = (level == SimdLevel::kSse3 ? 2 : 4) * 1024 * 1024;
  // Each sample counts 6 bytes, so 349526 samples are the first to pass 2 MiB and 699051 the first
  // to pass 4 MiB.
  const bool large = count * (sizeof(int16_t) + sizeof(int32_t)) > limit;
  return large && level != SimdLevel::kGeneric ? StoreMode::kStreaming : StoreMode::kCached;
}

}  // namespace

SimdStatus ConvertSamples_32s16s(const int32_t* src, int16_t* dst, int32_t count, int32_t scale) {
  if (const SimdStatus status = CheckVectors(count, src, dst); IsError(status)) return status;
  if (scale > 0) {
    const int shift = std::min(scale, kMaxShift);
    // Rounding comes before packing, since packing saturates. At scale 6 the lane 1048576 gives
    // 16384; packed first, it would be cut to 32767 and end as 512.
    NarrowTo16(src, dst, count, [=](__m128i a, __m128i b) {
      return _mm_packs_epi32(RoundShiftLanes(a, shift), RoundShiftLanes(b, shift));
    });
  } else {
    // Fifteen places already drive every nonzero word to a limit or exactly onto -32768, so lower
    // scales change nothing. Clamping before the negation also keeps the lowest int32_t from
    // overflowing.
    const int shift = -std::max(scale, -15);
    NarrowTo16(src, dst, count, [=](__m128i a, __m128i b) { return ShiftLeftSaturated(_mm_packs_epi32(a, b), shift); });
  }
  return SimdStatus::kOk;
}

SimdStatus ConvertSamples_32s24s(const int32_t* src, uint8_t* dst, int32_t count, int32_t scale) {
  if (const SimdStatus status = CheckVectors(count, src, dst); IsError(status)) return status;
  const int shift = std::clamp(scale, -kMaxShift, kMaxShift);
  if (shift > 0) {
    // The shift of 0 leaves only the saturation. It is needed because the packed store keeps just
    // the low 24 bits, so 8388608 would wrap to -8388608.
    NarrowTo24(src, dst, count, [=](__m128i x) { return ShiftLeftTo24(RoundShiftLanes(x, shift), 0); });
  } else {
    NarrowTo24(src, dst, count, [=](__m128i x) { return ShiftLeftTo24(x, -shift); });
  }
  return SimdStatus::kOk;
}

SimdStatus ConvertSamples_24s32s(const uint8_t* src, int32_t* dst, int32_t count) {
  if (const SimdStatus status = CheckVectors(count, src, dst); IsError(status)) return status;
  ForEachBlock<4, kPacked24Bytes, sizeof *dst>(
      src, dst, count, [](const uint8_t* in, uint8_t* out) { Store(out, LoadPacked24Lanes(in)); });
  return SimdStatus::kOk;
}

SimdStatus ConvertSamples_16s32s(const int16_t* src, int32_t* dst, int32_t count) {
  if (const SimdStatus status = CheckVectors(count, src, dst); IsError(status)) return status;
  WidenVector(src, dst, count, SignExtendStoreMode(count), [](__m128i words) { return SignExtendWords(words); });
  return SimdStatus::kOk;
}

SimdStatus ConvertSamples_8s16s(const int8_t* src, int16_t* dst, int32_t count) {
  if (const SimdStatus status = CheckVectors(count, src, dst); IsError(status)) return status;
  // Pairing each byte with itself puts it in the high half of a word, and the arithmetic shift
  // brings it down with its sign: 0x80 becomes 0x8080, then 0xFF80, which is -128.
  WidenVector(src, dst, count, StoreMode::kCached,
              [](__m128i bytes) { return _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8); });
  return SimdStatus::kOk;
}

}  // namespace drevo
