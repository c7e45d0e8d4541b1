/*
 * Converts pictures between planar or semi-planar YCbCr and packed 4:2:2, and swaps the two packed
 * byte orders. Each public function checks its pointers and size, cuts the size to whole chroma
 * samples with Covered, and hands the rows to a packing, unpacking or swapping loop. Those loops
 * do full vectors first and finish a row with scalar code or a helper, relying on the even width
 * that Covered leaves. The packing value, which is the offset of luma in a pixel, drives the byte
 * order throughout. Where streaming stores are an option, ShouldStream picks the instantiation
 * once per picture.
 */
#include "primitives/vector/ycbcr.h"

#include <algorithm>

#include "primitives/dispatch/streaming.h"
#include "primitives/vector/block_loop.h"
#include "primitives/vector/lanes.h"
#include "primitives/vector/ycbcr_kernels.h"

namespace drevo {
namespace {

using namespace ycbcr;

/// A vector holds the luma of this many pixels, or their chroma pairs.
constexpr ptrdiff_t kVectorPixels = kVectorBytes;

template <typename Byte>
struct Plane {
  // The step counts bytes. The multiplication is done in ptrdiff_t, so large pictures do not
  // overflow 32 bits.
  Byte* Row(ptrdiff_t y) const { return data + y * step; }

  Byte* data;
  ptrdiff_t step;
};
using SourcePlane = Plane<const uint8_t>;
using TargetPlane = Plane<uint8_t>;

// The chroma layouts. For the pixel at (x, y), Pairs gives the chroma of the 16 pixels from there in packed order, and
// First and Second give the two bytes of that pixel's own pair.

/// Two planes in which a sample serves `kColumns` by `kRows` pixels.
template <int kColumns, int kRows>
struct PlanarChroma {
  // Division picks the shared sample: with kRows 2, rows 6 and 7 both read chroma row 3. `x` must
  // be a multiple of kColumns.
  __m128i Pairs(size_t x, size_t y) const {
    const uint8_t* a = first.Row(y / kRows) + x / kColumns;
    const uint8_t* b = second.Row(y / kRows) + x / kColumns;
    if constexpr (kColumns == 2) return _mm_unpacklo_epi8(LoadHalf(a), LoadHalf(b));
    // At four columns, 16 pixels have only four samples per plane, so just four bytes are loaded
    // from each. The final unpack doubles every pair, giving Cb0 Cr0 Cb0 Cr0 Cb1 Cr1 and so on,
    // the 4:2:2 density that the packed output needs.
    const __m128i pairs = _mm_unpacklo_epi8(_mm_cvtsi32_si128(Load<int32_t>(a)), _mm_cvtsi32_si128(Load<int32_t>(b)));
    return _mm_unpacklo_epi16(pairs, pairs);
  }
  uint8_t First(size_t x, size_t y) const { return first.Row(y / kRows)[x / kColumns]; }
  uint8_t Second(size_t x, size_t y) const { return second.Row(y / kRows)[x / kColumns]; }

  SourcePlane first;
  SourcePlane second;
};

struct Nv12Chroma {
  // The plane is already interleaved, with one pair for two pixels, so the pair for pixels x and x
  // + 1 starts at byte x. This holds for even `x` only.
  __m128i Pairs(size_t x, size_t y) const { return Load(plane.Row(y / 2) + x); }
  uint8_t First(size_t x, size_t y) const { return plane.Row(y / 2)[x]; }
  uint8_t Second(size_t x, size_t y) const { return plane.Row(y / 2)[x + 1]; }

  SourcePlane plane;
};

// Streaming mode needs every destination row aligned, which ShouldStream has checked before that
// mode is chosen.
template <Packing kPacking, StoreMode kMode, typename Chroma>
void PackRows(SourcePlane lumaPlane, Chroma chroma, TargetPlane dst, ImageSize size) {
  for (ptrdiff_t y = 0; y < size.height; ++y) {
    const uint8_t* luma = lumaPlane.Row(y);
    uint8_t* out = dst.Row(y);
    ptrdiff_t x = 0;
#pragma GCC unroll 2
    for (; x + kVectorPixels <= size.width; x += kVectorPixels) {
      // Luma fills the even bytes for YUYV and the odd ones for UYVY. Interleaving the two vectors
      // then gives 32 output bytes for 16 pixels.
      const __m128i even = kPacking == kYuyv ? Load(luma + x) : chroma.Pairs(x, y);
      const __m128i odd = kPacking == kYuyv ? chroma.Pairs(x, y) : Load(luma + x);
      StoreVector<kMode>(out + 2 * x, _mm_unpacklo_epi8(even, odd));
      StoreVector<kMode>(out + 2 * x + kVectorBytes, _mm_unpackhi_epi8(even, odd));
    }
    // Two pixels share one chroma pair and make four bytes, so an odd width would run past the
    // row. For UYVY, where kPacking is 1, the offsets come out as Cb at 0, Y0 at 1, Cr at 2 and Y1
    // at 3.
    for (; x < size.width; x += 2) {
      out[2 * x + kPacking] = luma[x];
      out[2 * x + 1 - kPacking] = chroma.First(x, y);
      out[2 * x + 2 + kPacking] = luma[x + 1];
      out[2 * x + 3 - kPacking] = chroma.Second(x, y);
    }
  }
  FinishStores(kMode);
}

/// Sixteen 10-bit samples as bytes.
__m128i NarrowTenBits(__m128i low, __m128i high) {
  // Adding 2 before the shift rounds to nearest, with ties upward: 514 becomes 516 / 4 = 129. The
  // top sample 1023 gives 256, which the pack saturates to 255. The saturating add keeps words
  // near 65535 from wrapping to 0, and after the shift no word looks negative to the signed pack.
  const __m128i half = _mm_set1_epi16(2);
  return _mm_packus_epi16(_mm_srli_epi16(_mm_adds_epu16(low, half), 2), _mm_srli_epi16(_mm_adds_epu16(high, half), 2));
}

// Must agree with the vector form above, so that a pixel's value does not depend on its place in
// the row. The sum is an int and cannot wrap.
uint8_t NarrowTenBits(uint16_t sample) { return std::min((sample + 2) >> 2, UINT8_MAX); }

template <StoreMode kMode>
void PackTenBitRows(const uint16_t* const src[3], const int32_t srcStep[3], TargetPlane dst, ImageSize size) {
  for (ptrdiff_t y = 0; y < size.height; ++y) {
    // Steps are in bytes while the pointers count samples: with a step of 100, row 3 starts 150
    // samples in. The divisor is cast to ptrdiff_t because an unsigned one would turn a negative
    // offset into a huge positive one.
    const auto row = [&](int plane) { return src[plane] + y * srcStep[plane] / ptrdiff_t{sizeof(uint16_t)}; };
    const uint16_t *luma = row(0), *cb = row(1), *cr = row(2);
    uint8_t* out = dst.Row(y);
    ptrdiff_t x = 0;
    for (; x + kVectorPixels <= size.width; x += kVectorPixels) {
      const __m128i blue = Load(cb + x / 2);
      const __m128i red = Load(cr + x / 2);
      // Interleaving Cb and Cr as words before narrowing gives chroma in packed order. It takes
      // the even bytes, so the output is UYVY.
      const __m128i even = NarrowTenBits(_mm_unpacklo_epi16(blue, red), _mm_unpackhi_epi16(blue, red));
      const __m128i odd = NarrowTenBits(Load(luma + x), Load(luma + x + kVectorPixels / 2));
      StoreVector<kMode>(out + 2 * x, _mm_unpacklo_epi8(even, odd));
      StoreVector<kMode>(out + 2 * x + kVectorBytes, _mm_unpackhi_epi8(even, odd));
    }
    // Goes pixel by pixel: an even pixel carries the Cb of its pair and the odd one after it the
    // Cr, both from index x / 2.
    for (; x < size.width; ++x) {
      out[2 * x] = NarrowTenBits((x % 2 == 0 ? cb : cr)[x / 2]);
      out[2 * x + 1] = NarrowTenBits(luma[x]);
    }
  }
  FinishStores(kMode);
}

__m128i EvenBytes(__m128i a, __m128i b) {
  // The mask leaves every word at 255 or less, so the saturating pack passes the bytes on
  // unchanged. In OddBytes the shift does the same job.
  const __m128i low = _mm_set1_epi16(0xFF);
  return _mm_packus_epi16(a & low, b & low);
}

__m128i OddBytes(__m128i a, __m128i b) { return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)); }

void UnpackPixels_Generic(const uint8_t* in, Packing packing, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                          ptrdiff_t width) {
  // Stores the luma of 16 pixels and gives their chroma pairs.
  const auto split = [=](ptrdiff_t x) {
    const __m128i a = Load(in + 2 * x);
    const __m128i b = Load(in + 2 * x + kVectorBytes);
    Store(luma + x, packing == kYuyv ? EvenBytes(a, b) : OddBytes(a, b));
    return packing == kYuyv ? OddBytes(a, b) : EvenBytes(a, b);
  };
  // Each pass reads 64 bytes and writes 32 luma, 16 Cb and 16 Cr bytes whatever is left of
  // `width`, which must therefore be a multiple of 32.
  for (ptrdiff_t x = 0; x < width; x += kUnpackPixels) {
    const __m128i left = split(x);
    const __m128i right = split(x + kVectorPixels);
    Store(cb + x / 2, EvenBytes(left, right));
    Store(cr + x / 2, OddBytes(left, right));
  }
}

// All entries must give the same planes; they differ only in how the bytes are sorted.
constexpr SimdDispatchTable kUnpack{UnpackPixels_Generic, UnpackPixels_Generic, UnpackPixels_Ssse3, UnpackPixels_Ssse3,
                                    UnpackPixels_Ssse3};

// The kernel takes whole blocks of 32 pixels and the loop the rest: a width of 70 splits into 64
// and three steps of two pixels. Below 32 the kernel gets a width of 0 and does nothing. `width`
// must be even, since each step writes two luma bytes.
void UnpackRow(const uint8_t* in, Packing packing, uint8_t* luma, uint8_t* cb, uint8_t* cr, ptrdiff_t width) {
  const ptrdiff_t vectorWidth = width - width % kUnpackPixels;
  kUnpack(in, packing, luma, cb, cr, vectorWidth);
  for (ptrdiff_t x = vectorWidth; x < width; x += 2) {
    luma[x] = in[2 * x + packing];
    cb[x / 2] = in[2 * x + 1 - packing];
    luma[x + 1] = in[2 * x + 2 + packing];
    cr[x / 2] = in[2 * x + 3 - packing];
  }
}

void UnpackRows(SourcePlane src, Packing packing, uint8_t* const dst[3], const int32_t dstStep[3], ImageSize size) {
  // A height of 0 or less runs no pass, which callers may rely on for empty pictures.
  for (ptrdiff_t y = 0; y < size.height; ++y) {
    UnpackRow(src.Row(y), packing, dst[0] + y * dstStep[0], dst[1] + y * dstStep[1], dst[2] + y * dstStep[2],
              size.width);
  }
}

template <StoreMode kMode>
void SwapPackedRows(SourcePlane src, TargetPlane dst, ImageSize size) {
  for (ptrdiff_t y = 0; y < size.height; ++y) {
    // Each pixel is one 16-bit word holding luma and one chroma byte, so swapping the bytes of
    // each word converts in either direction.
    MapVectors<kMode>(reinterpret_cast<const uint16_t*>(src.Row(y)), reinterpret_cast<uint16_t*>(dst.Row(y)),
                      size.width, [](__m128i pixels) { return SwapBytesOfWords(pixels); });
  }
  FinishStores(kMode);
}

/// Whether to bypass the cache: only for a large picture whose destination rows are aligned.
bool ShouldStream(int64_t sourceSteps, TargetPlane dst, int32_t height) {
  // With both the start and the step multiples of 16, every row start is aligned, as streaming
  // stores require.
  if (SimdCpuLevel() == SimdLevel::kGeneric || BytesToAlignment(dst.data) != 0 || dst.step % kVectorPixels != 0) {
    return false;
  }
  // Compares the bytes per row, source and destination together, with the threshold's share for
  // one row, which avoids multiplying by the height. `height` must not be 0.
  return sourceSteps + dst.step > int64_t{kStreamingThreshold} / height;
}

/// The value is the index of the Cb plane.
enum PlaneOrder { kCbFirst = 1, kCrFirst = 2 };

template <Packing kPacking, int kColumns, int kRows>
void PackSubsampled(const uint8_t* const src[3], const int32_t srcStep[3], PlaneOrder order, TargetPlane dst,
                    ImageSize size) {
  const SourcePlane luma = {src[0], srcStep[0]};
  // Planes 1 and 2 hold the chroma, so 3 - order is the index of the other one.
  const int cb = order;
  const int cr = 3 - order;
  const PlanarChroma<kColumns, kRows> chroma = {{src[cb], srcStep[cb]}, {src[cr], srcStep[cr]}};
  // The first step is widened so that the sum is taken in 64 bits.
  if (ShouldStream(int64_t{srcStep[0]} + srcStep[1] + srcStep[2], dst, size.height)) {
    PackRows<kPacking, StoreMode::kStreaming>(luma, chroma, dst, size);
  } else {
    PackRows<kPacking, StoreMode::kCached>(luma, chroma, dst, size);
  }
}

template <typename Sample>
bool HasPlanes(const Sample* const planes[3], const int32_t steps[3]) {
  // The two arrays are tested before any plane is read from them.
  return planes && steps && planes[0] && planes[1] && planes[2];
}

/// The part of a picture that whole chroma samples of `columns` by `rows` pixels cover.
ImageSize Covered(ImageSize size, int columns, int rows) {
  // A width of 7 becomes 6 for two columns and 4 for four; with `rows` at 1 the height is
  // unchanged.
  return {size.width - size.width % columns, size.height - size.height % rows};
}

}  // namespace

SimdStatus ConvertYuyvToUyvy_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, ImageSize size) {
  if (!src || !dst) return SimdStatus::kNullPointer;
  if (size.width < 2 || size.height < 1) return SimdStatus::kBadSize;
  // The size check has to come first, because ShouldStream divides by the height.
  const auto swapRows = ShouldStream(srcStep, {dst, dstStep}, size.height) ? SwapPackedRows<StoreMode::kStreaming>
                                                                           : SwapPackedRows<StoreMode::kCached>;
  swapRows({src, srcStep}, {dst, dstStep}, Covered(size, 2, 1));
  return SimdStatus::kOk;
}

SimdStatus ConvertPlanar422ToYuyv_8u(const uint8_t* const src[3], const int32_t srcStep[3], uint8_t* dst,
                                     int32_t dstStep, ImageSize size) {
  if (!HasPlanes(src, srcStep) || !dst) return SimdStatus::kNullPointer;
  if (size.width < 2 || size.height < 1) return SimdStatus::kBadSize;
  PackSubsampled<kYuyv, 2, 1>(src, srcStep, kCbFirst, {dst, dstStep}, Covered(size, 2, 1));
  return SimdStatus::kOk;
}

SimdStatus ConvertPlanar422ToUyvy_8u(const uint8_t* const src[3], const int32_t srcStep[3], uint8_t* dst,
                                     int32_t dstStep, ImageSize size) {
  if (!HasPlanes(src, srcStep) || !dst) return SimdStatus::kNullPointer;
  if (size.width < 2 || size.height < 1) return SimdStatus::kBadSize;
  PackSubsampled<kUyvy, 2, 1>(src, srcStep, kCbFirst, {dst, dstStep}, Covered(size, 2, 1));
  return SimdStatus::kOk;
}

SimdStatus ConvertPlanar422ToUyvy_10u8u(const uint16_t* const src[3], const int32_t srcStep[3], uint8_t* dst,
                                        int32_t dstStep, ImageSize size) {
  if (!HasPlanes(src, srcStep) || !dst) return SimdStatus::kNullPointer;
  if (size.width < 2 || size.height < 1) return SimdStatus::kBadSize;
  // The luma step already counts bytes, so it can be added to the others for the estimate as it
  // is.
  const bool streams = ShouldStream(int64_t{srcStep[0]} + srcStep[1] + srcStep[2], {dst, dstStep}, size.height);
  const auto packRows = streams ? PackTenBitRows<StoreMode::kStreaming> : PackTenBitRows<StoreMode::kCached>;
  packRows(src, srcStep, {dst, dstStep}, Covered(size, 2, 1));
  return SimdStatus::kOk;
}

SimdStatus ConvertYuyvToPlanar422_8u(const uint8_t* src, int32_t srcStep, uint8_t* const dst[3],
                                     const int32_t dstStep[3], ImageSize size) {
  if (!src || !HasPlanes(dst, dstStep)) return SimdStatus::kNullPointer;
  if (size.width < 2 || size.height < 1) return SimdStatus::kBadSize;
  UnpackRows({src, srcStep}, kYuyv, dst, dstStep, Covered(size, 2, 1));
  return SimdStatus::kOk;
}

SimdStatus ConvertUyvyToPlanar422_8u(const uint8_t* src, int32_t srcStep, uint8_t* const dst[3],
                                     const int32_t dstStep[3], ImageSize size) {
  if (!src || !HasPlanes(dst, dstStep)) return SimdStatus::kNullPointer;
  // The height needs no check: UnpackRows runs no pass for one below 1, and nothing on this path
  // divides by it.
  if (size.width < 2) return SimdStatus::kBadSize;
  UnpackRows({src, srcStep}, kUyvy, dst, dstStep, Covered(size, 2, 1));
  return SimdStatus::kOk;
}

SimdStatus ConvertNv12ToUyvy_8u(const uint8_t* srcY, int32_t srcYStep, const uint8_t* srcCbCr, int32_t srcCbCrStep,
                                uint8_t* dst, int32_t dstStep, ImageSize size) {
  if (!srcY || !srcCbCr || !dst) return SimdStatus::kNullPointer;
  // One row would be rounded down to none, hence the minimum of 2. This conversion uses cached
  // stores at any size.
  if (size.width < 2 || size.height < 2) return SimdStatus::kBadSize;
  const Nv12Chroma chroma = {{srcCbCr, srcCbCrStep}};
  PackRows<kUyvy, StoreMode::kCached>({srcY, srcYStep}, chroma, {dst, dstStep}, Covered(size, 2, 2));
  return SimdStatus::kOk;
}

SimdStatus ConvertPlanar420ToPacked422_8u(const uint8_t* const src[3], const int32_t srcStep[3], uint8_t* dst,
                                          int32_t dstStep, ImageSize size) {
  if (!HasPlanes(src, srcStep) || !dst) return SimdStatus::kNullPointer;
  if (size.width < 2 || size.height < 2) return SimdStatus::kBadSize;
  PackSubsampled<kUyvy, 2, 2>(src, srcStep, kCrFirst, {dst, dstStep}, Covered(size, 2, 2));
  return SimdStatus::kOk;
}

SimdStatus ConvertPlanar411ToPacked422_8u(const uint8_t* const src[3], const int32_t srcStep[3], uint8_t* dst,
                                          int32_t dstStep, ImageSize size) {
  if (!HasPlanes(src, srcStep) || !dst) return SimdStatus::kNullPointer;
  if (size.width < 4) return SimdStatus::kBadSize;
  // The test on the height also keeps ShouldStream from dividing by 0.
  if (size.height > 0) PackSubsampled<kYuyv, 4, 1>(src, srcStep, kCrFirst, {dst, dstStep}, Covered(size, 4, 1));
  return SimdStatus::kOk;
}

}  // namespace drevo
