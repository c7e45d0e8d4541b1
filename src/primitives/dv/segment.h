// From a compressed DV video segment, five macroblocks in five DIF blocks, to blocks of quantised coefficients.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dv/vlc_table.h"

namespace drevo {

inline constexpr int kDvMacroblocks = 5;
inline constexpr int kDvBlockSize = 64;
inline constexpr size_t kDifBlockBytes = 80;
inline constexpr size_t kDvSegmentBytes = kDvMacroblocks * kDifBlockBytes;

/// What the later stages need to know of a block.
struct DvBlockInfo {
  /// False for a block whose codes were cut short or ran beyond its last coefficient.
  constexpr bool HasEndOfBlock() const { return word & 1; }
  constexpr int Class() const { return word >> 4 & 3; }
  /// In blocks of six the 2-4-8 transform; in blocks of eight, a macroblock that is coded by fields.
  constexpr bool IsFieldMode() const { return word >> 6 & 1; }
  /// The scan position of the last coefficient.
  constexpr int LastPosition() const { return word >> 8 & 0xFF; }
  constexpr int QuantisationNumber() const { return word >> 16 & 0xF; }

  friend bool operator==(const DvBlockInfo&, const DvBlockInfo&) = default;

  uint32_t word;
};

// clang-format off
/// The element of a block for each scan position: for the 8-8 transform, and behind it for the 2-4-8 one.
inline constexpr int32_t kDvZigzags[2 * kDvBlockSize] = {
     0,  1,  8, 16,  9,  2,  3, 10, 17, 24, 32, 25, 18, 11,  4,  5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,  6,
     7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46,
    53, 60, 61, 54, 47, 55, 62, 63,
     0, 32,  1, 33,  8, 40,  2, 34,  9, 41, 16, 48, 24, 56, 17, 49, 10, 42,  3, 35,  4, 36, 11, 43, 18, 50, 25, 57,
    26, 58, 19, 51, 12, 44,  5, 37,  6, 38, 13, 45, 20, 52, 27, 59, 28, 60, 21, 53, 14, 46,  7, 39, 15, 47, 22, 54,
    29, 61, 30, 62, 23, 55, 31, 63};
// clang-format on
inline constexpr const int32_t* DvZigzag8x8 = kDvZigzags;
inline constexpr const int32_t* DvZigzag248 = kDvZigzags + kDvBlockSize;

/// Both write the DC times 128 and the coded AC coefficients times 64 into 30 or 40 blocks that the caller has cleared,
/// and one `info` for each. Any bytes decode to something. Levels 1 to 4 ignore `zigzags` and `codes`, and use their
/// own.
SimdStatus DecodeDvSegment_6Blk(const uint8_t* segment, const int32_t* zigzags, const DvVlcEntry* codes,
                                int16_t* blocks, DvBlockInfo* info);
SimdStatus DecodeDvSegment_8Blk(const uint8_t* segment, const int32_t* zigzags, const DvVlcEntry* codes,
                                int16_t* blocks, DvBlockInfo* info);

}  // namespace drevo
