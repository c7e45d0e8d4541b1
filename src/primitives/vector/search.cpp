/*
 * Looks for a byte string in a buffer. The public function checks the arguments and turns the two
 * lengths into a count of start positions. Find tries these in ascending order, 16 at a time and
 * then one by one, so the first hit is also the lowest position.
 */
#include "primitives/vector/search.h"

#include <bit>

#include "primitives/unaligned.h"

namespace drevo {
namespace {

/// Compares in full only where the string's first and last bytes both match, which 16 positions are tested for at once.
ptrdiff_t Find(const uint8_t* src, ptrdiff_t positions, const uint8_t* find, ptrdiff_t length) {
  constexpr ptrdiff_t kStep = kVectorBytes;
  const auto matchesAt = [=](ptrdiff_t at) { return src[at] == find[0] && std::memcmp(src + at, find, length) == 0; };
  const __m128i first = _mm_set1_epi8(static_cast<char>(find[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(find[length - 1]));

  ptrdiff_t at = 0;
  for (; at + kStep <= positions; at += kStep) {
    // The last byte read is src[at + length + 14]. Since at + 16 <= positions, that is at most the
    // final byte of the source.
    const __m128i hits = _mm_cmpeq_epi8(Load(src + at), first) & _mm_cmpeq_epi8(Load(src + at + length - 1), last);
    for (unsigned mask = _mm_movemask_epi8(hits); mask != 0; mask &= mask - 1) {
      const ptrdiff_t candidate = at + std::countr_zero(mask);
      if (matchesAt(candidate)) return candidate;
    }
  }
  for (; at < positions; ++at) {
    if (matchesAt(at)) return at;
  }
  return -1;
}

}  // namespace

// A string longer than the source needs no case of its own: lengths 3 and 5 give -1 positions, so
// neither loop in Find runs.
SimdStatus FindByteString_8u(const uint8_t* src, int32_t srcLength, const uint8_t* find, int32_t findLength,
                             int32_t* index) {
  if (!src || !find || !index) return SimdStatus::kNullPointer;
  if (srcLength < 0 || findLength < 0) return SimdStatus::kNegativeLength;
  *index = findLength == 0 ? -1 : static_cast<int32_t>(Find(src, srcLength - findLength + 1, find, findLength));
  return SimdStatus::kOk;
}

}  // namespace drevo
