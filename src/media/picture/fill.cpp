/*
 * Draws a colour over a frame or blackens it, directly in the stored bytes. For a colour, a
 * repeating pattern of up to four bytes is made for the layout, then written as it is or mixed
 * with the picture in 128ths. For black, one row is built from eight-byte units and copied down,
 * after which the chroma planes of a planar layout are set to neutral.
 */
#include "media/picture/fill.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "media/format/video_format.h"
#include "primitives/image/pixel/constant_arithmetic.h"
#include "primitives/image/pixel/fill.h"

namespace drevo {
namespace {

using Pixel = std::array<uint8_t, 4>;

constexpr int32_t kOpacityShift = 7;
constexpr int32_t kOpaque = 1 << kOpacityShift;

/// The bytes that repeat along a row.
struct Pattern {
  Pixel bytes;
  int32_t length = 0;  ///< 0 for a layout that is not drawn on.
  int32_t pixels = 1;
};

Pattern PatternOf(uint32_t fourcc, uint32_t colour) {
  auto blueFirst = std::bit_cast<Pixel>(colour);
  // The pictures store blue first: 0x00FF8040 has the bytes 40 80 FF 00 and becomes FF 80 40 00.
  std::swap(blueFirst[0], blueFirst[2]);
  switch (fourcc) {
    case kFourccRGB8: return {blueFirst, 1};
    case kFourccRGB24: return {blueFirst, 3};
    case kFourccRGB32:
    case kFourccARGB32: return {blueFirst, 4};
    case kFourccYUY2: return {RgbToYuy2Pair(colour), 4, 2};
    case kFourccUYVY:
    case kFourccHDYC: return {RgbToUyvyPair(colour), 4, 2};
    default: return {};
  }
}

void Fill(const Pattern& pattern, uint8_t* data, int32_t step, ImageSize size) {
  switch (pattern.length) {
    case 1: FillImage_8u_C1(pattern.bytes[0], data, step, size); break;
    case 3: FillImage_8u_C3(pattern.bytes.data(), data, step, size); break;
    case 4: FillImage_8u_C4(pattern.bytes.data(), data, step, size); break;
  }
}

void Blend(Pattern pattern, int32_t opacity, uint8_t* data, int32_t step, ImageSize size) {
  // The weights `opacity` and `kOpaque - opacity` add up to 128. At 64, a byte of 255 over one of
  // 100 gives 127 + 50 = 177.
  for (uint8_t& byte : pattern.bytes) byte = byte * opacity >> kOpacityShift;
  MultiplyImageByConstant_8u_C1(kOpaque - opacity, data, step, {size.width * pattern.length, size.height},
                                kOpacityShift);
  switch (pattern.length) {
    case 1: AddImageConstant_8u_C1(pattern.bytes[0], data, step, size, 0); break;
    case 3: AddImageConstant_8u_C3(pattern.bytes.data(), data, step, size, 0); break;
    case 4: AddImageConstant_8u_C4(pattern.bytes.data(), data, step, size, 0); break;
  }
}

/// Two 32-bit words that repeat along a black row of the first plane.
std::array<uint32_t, 2> BlackWords(uint32_t fourcc) {
  switch (fourcc) {
    case kFourccYUY2:
    case kFourccYVYU: return {0x80108010, 0x80108010};
    case kFourccUYVY:
    case kFourccHDYC: return {0x10801080, 0x10801080};
    // Three 10-bit samples to a word, chroma 512 and luma 64. Their order alternates from word to
    // word, so the pattern needs two words.
    case kFourccV210: return {512 | 64 << 10 | 512 << 20, 64 | 512 << 10 | 64 << 20};
    case kFourccRGB32:
    case kFourccARGB32: return {0xFF000000, 0xFF000000};
    default: return IsPlanarVideoFormat(fourcc) ? std::array{0x10101010u, 0x10101010u} : std::array{0u, 0u};
  }
}

}  // namespace

YCbCr RgbToYCbCr(uint32_t colour) {
  const auto [r, g, b, unused] = std::bit_cast<Pixel>(colour);
  const auto level = [](double value, long highest) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 16L, highest));
  };
  // Pure red, 0x000000FF, gives 81.54, 90.26 and 239.95, stored as 82, 90 and 240.
  return {level(0.257 * r + 0.504 * g + 0.098 * b + 16, 235), level(0.439 * b - 0.291 * g - 0.148 * r + 128, 240),
          level(0.439 * r - 0.368 * g - 0.071 * b + 128, 240)};
}

Pixel RgbToYuy2Pair(uint32_t colour) {
  const auto [y, cb, cr] = RgbToYCbCr(colour);
  return {y, cb, y, cr};
}

Pixel RgbToUyvyPair(uint32_t colour) {
  const auto [y, cb, cr] = RgbToYCbCr(colour);
  return {cb, y, cr, y};
}

HRESULT FillFrameColour(const VideoFormatDesc& video, uint8_t* data, uint32_t colour, double opacity) {
  if (!data) return E_INVALIDARG;
  // Negated so that a NaN opacity also ends here.
  if (!(opacity * kOpaque >= 1)) return S_FALSE;

  const Pattern pattern = PatternOf(video.fourcc, colour);
  // A 4:2:2 unit covers two pixels, so at an odd width the last pixel is not drawn: 5 / 2 gives
  // two units.
  const ImageSize size{video.width / pattern.pixels, RowCount(video)};
  if (opacity >= 1) {
    Fill(pattern, data, video.rowBytes, size);
  } else {
    Blend(pattern, static_cast<int32_t>(opacity * kOpaque), data, video.rowBytes, size);
  }
  return S_OK;
}

void FillFrameBlack(const VideoFormatDesc& video, uint8_t* data) {
  const int32_t rows = RowCount(video);
  if (video.rowBytes < 1 || rows < 1) return;
  const size_t rowBytes = video.rowBytes;
  const auto words = BlackWords(video.fourcc);
  // The last piece is cut to the row: 20 bytes take 8, 8 and 4.
  for (size_t at = 0; at < rowBytes; at += sizeof words) {
    std::memcpy(data + at, words.data(), std::min(sizeof words, rowBytes - at));
  }
  for (int32_t row = 1; row < rows; ++row) std::memcpy(data + row * rowBytes, data, rowBytes);

  constexpr uint8_t kNeutralChroma = 128;
  const PlaneLayout planes = GetPlaneLayout(video.fourcc, video.rowBytes, rows);
  // One run covers the second plane to the end, since both chromas have the same neutral value and
  // their order does not matter.
  if (planes.count > 1) std::memset(data + planes.offset[1], kNeutralChroma, planes.totalBytes - planes.offset[1]);
}

}  // namespace drevo
