/*
 * Translates rows between packed v210 or r210 words and three planes of 16-bit samples. Both
 * layouts keep three 10-bit samples in a 32-bit word, so Split and Join serve both, and the row
 * functions differ in which plane each sample belongs to and in byte order. The two entry points
 * choose a row function once and run it over all rows.
 */
#include "host/convert/ten_bit.h"

#include <algorithm>
#include <array>

#include "media/format/pixel_layout.h"
#include "primitives/unaligned.h"

namespace drevo {
namespace {

constexpr uint32_t kSampleMask = 0x3FF;

/// Y, Cb and Cr; or G, B and R.
using PlaneRows = std::array<uint16_t*, 3>;

PlaneRows RowsOf(AVFrame& planes, ptrdiff_t row) {
  const auto at = [&](int plane) {
    // linesize counts bytes, so the offset is added before the cast to 16-bit samples.
    return reinterpret_cast<uint16_t*>(planes.data[plane] + row * planes.linesize[plane]);
  };
  return {at(0), at(1), at(2)};
}

/// Calls `word(bytes, low, middle, high)` for each 32-bit word of a v210 row with the three samples that it holds.
template <class Word>
void ForEachV210Word(uint8_t* packed, PlaneRows rows, int32_t width, Word word) {
  auto [y, cb, cr] = rows;
  // Runs in whole groups of 6 pixels and 16 bytes, so both sides need room beyond the width: 1280
  // pixels take 214 groups, which is 1284 pixels and 3424 bytes.
  for (int32_t x = 0; x < width; x += kV210GroupPixels, packed += kV210GroupBytes, y += 6, cb += 3, cr += 3) {
    word(packed, cb[0], y[0], cr[0]);
    word(packed + 4, y[1], cb[1], y[2]);
    word(packed + 8, cr[1], y[3], cb[2]);
    word(packed + 12, y[4], cr[2], y[5]);
  }
}

void Split(uint32_t word, uint16_t& low, uint16_t& middle, uint16_t& high) {
  low = word & kSampleMask;
  middle = word >> 10 & kSampleMask;
  high = word >> 20 & kSampleMask;
}

// Does not mask, so each sample must be below 1024 or it spills into its neighbour. Join(64, 512,
// 64) gives 0x4080040.
constexpr uint32_t Join(uint32_t low, uint32_t middle, uint32_t high) { return low | middle << 10 | high << 20; }

void UnpackV210(uint8_t* packed, PlaneRows rows, int32_t width) {
  // The samples arrive as references into the planes, which is how Split's results get there.
  ForEachV210Word(packed, rows, width,
                  [](const uint8_t* bytes, auto&... samples) { Split(Load<uint32_t>(bytes), samples...); });
}

void PackV210(uint8_t* packed, PlaneRows rows, int32_t width) {
  // Must come before the packing, which reads the whole last group. For a width of 1280 it fills
  // luma 1280 to 1283 and chroma 640 and 641.
  for (int32_t x = width; x % kV210GroupPixels != 0; ++x) {
    rows[0][x] = 64;
    rows[1][x / 2] = rows[2][x / 2] = 512;
  }
  ForEachV210Word(packed, rows, width, [](uint8_t* bytes, auto... samples) {
    Store(bytes, Join(std::clamp<uint32_t>(samples, 4, 1019)...));
  });
}

void UnpackR210(uint8_t* packed, PlaneRows rows, int32_t width) {
  const auto [green, blue, red] = rows;
  // r210 words are big-endian, hence the swap; after it blue has the lowest bits and red the
  // highest.
  for (int32_t x = 0; x < width; ++x)
    Split(__builtin_bswap32(Load<uint32_t>(packed + 4 * x)), blue[x], green[x], red[x]);
}

void PackR210(uint8_t* packed, PlaneRows rows, int32_t width) {
  const auto [green, blue, red] = rows;
  for (int32_t x = 0; x < width; ++x) Store(packed + 4 * x, __builtin_bswap32(Join(blue[x], green[x], red[x])));
}

}  // namespace

void UnpackTenBit(const PictureView& from, AVFrame& planes) {
  // Whatever is not v210 is taken for r210, so callers test IsTenBit first.
  const auto unpack = from.fourcc == kFourccV210 ? UnpackV210 : UnpackR210;
  for (int32_t row = 0; row < from.rows; ++row) unpack(from.Row(row), RowsOf(planes, row), from.width);
}

void PackTenBit(AVFrame& planes, const PictureView& to) {
  const auto pack = to.fourcc == kFourccV210 ? PackV210 : PackR210;
  for (int32_t row = 0; row < to.rows; ++row) pack(to.Row(row), RowsOf(planes, row), to.width);
}

}  // namespace drevo
