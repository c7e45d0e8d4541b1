// The order in which MPEG-2 and H.264 code the values of a quantiser matrix.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace drevo {

/// For each coded value of a square matrix, its place in raster order.
template <size_t kValues>
inline constexpr std::array<uint8_t, kValues> kZigzag = [] {
  constexpr int kSide = kValues == 16 ? 4 : 8;
  static_assert(kSide * kSide == kValues);
  std::array<uint8_t, kValues> scan{};
  size_t next = 0;
  for (int diagonal = 0; diagonal < 2 * kSide - 1; ++diagonal) {
    for (int step = std::max(0, diagonal - kSide + 1); step <= std::min(diagonal, kSide - 1); ++step) {
      const int row = diagonal % 2 ? step : diagonal - step;
      scan[next++] = row * kSide + diagonal - row;
    }
  }
  return scan;
}();

template <size_t kValues>
constexpr std::array<uint8_t, kValues> ToZigzagOrder(const std::array<uint8_t, kValues>& raster) {
  std::array<uint8_t, kValues> coded{};
  for (size_t i = 0; i < kValues; ++i) coded[i] = raster[kZigzag<kValues>[i]];
  return coded;
}

template <size_t kValues>
constexpr std::array<uint8_t, kValues> ToRasterOrder(const std::array<uint8_t, kValues>& coded) {
  std::array<uint8_t, kValues> raster{};
  for (size_t i = 0; i < kValues; ++i) raster[kZigzag<kValues>[i]] = coded[i];
  return raster;
}

}  // namespace drevo
