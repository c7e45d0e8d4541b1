#include "decoders/dv/weights.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace drevo {
namespace {

using Block = std::array<int16_t, kDvBlockSize>;

/// A block's class moves its quantisation number along the table of shifts.
constexpr int kClassOffsets[4] = {6, 3, 0, 1};
constexpr int kShiftRows = 16;
/// The steps of a block's four areas, from its low frequencies to its high ones, as powers of two.
constexpr uint8_t kAreaShifts[kShiftRows][4] = {
    {3, 3, 4, 4}, {3, 3, 4, 4}, {2, 3, 3, 4}, {2, 3, 3, 4}, {2, 2, 3, 3}, {2, 2, 3, 3}, {1, 2, 2, 3}, {1, 2, 2, 3},
    {1, 1, 2, 2}, {1, 1, 2, 2}, {0, 1, 1, 2}, {0, 1, 1, 2}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}};

int AreaOf(int scanPosition) { return (scanPosition > 5) + (scanPosition > 20) + (scanPosition > 42); }

/// What the encoder multiplied one frequency by.
double Weight(int frequency) {
  const auto c = [](int k) { return std::cos(k * std::numbers::pi / 16); };
  const double weights[8] = {
      1, c(4) / (4 * c(7) * c(2)), c(4) / (2 * c(6)), 1 / (2 * c(5)), 7.0 / 8, c(4) / c(3), c(4) / c(2), c(4) / c(1)};
  return weights[frequency];
}

Block MakeFactors(bool is248, bool isClass3, int shiftRow) {
  // The DC comes times 128 and is wanted times 4; the others come times 64.
  Block factors = {4 << kDVFactorShift >> 7};
  for (int position = 1; position < kDvBlockSize; ++position) {
    const int element = (is248 ? DvZigzag248 : DvZigzag8x8)[position];
    const int row = element / 8;
    const double weight = Weight(element % 8) * Weight(is248 ? row % 4 * 2 : row) / 2;
    const int shift = kAreaShifts[shiftRow][AreaOf(position)] + isClass3 + kDVFactorShift - 6;
    factors[element] = static_cast<int16_t>(std::lround((1 << shift) / weight));
  }
  return factors;
}

/// By transform, by whether the class is 3, and by row of shifts.
const auto kFactors = [] {
  std::array<Block, 4 * kShiftRows> all;
  for (int i = 0; i < std::ssize(all); ++i)
    all[i] = MakeFactors(i / kShiftRows / 2, i / kShiftRows % 2, i % kShiftRows);
  return all;
}();

constexpr int32_t kHdSteps[16] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 16, 18, 20, 22, 24, 28, 52};

// clang-format off
constexpr int16_t kHdWeights[4][kDvBlockSize] = {
    // 1080 lines, luma
    {128,  16,  17,  18,  18,  19,  42,  44,  16,  17,  18,  18,  19,  38,  43,  45,
      17,  18,  19,  19,  40,  41,  45,  48,  18,  18,  19,  40,  41,  42,  46,  49,
      18,  19,  40,  41,  42,  43,  48, 101,  19,  38,  41,  42,  43,  44,  98, 104,
      42,  43,  45,  46,  48,  98, 109, 116,  44,  45,  48,  49, 101, 104, 116, 123},
    // 1080 lines, chroma
    {128,  16,  17,  25,  26,  26,  42,  44,  16,  17,  25,  25,  26,  38,  43,  91,
      17,  25,  26,  27,  40,  41,  91,  96,  25,  25,  27,  40,  41,  84,  93, 197,
      26,  26,  40,  41,  84,  86, 191, 203,  26,  38,  41,  84,  86, 177, 197, 209,
      42,  43,  91,  93, 191, 197, 219, 232,  44,  91,  96, 197, 203, 209, 232, 246},
    // 720 lines, luma
    {128,  16,  17,  18,  18,  19,  42,  44,  16,  17,  18,  18,  19,  38,  43,  68,
      17,  18,  19,  19,  40,  41,  68,  96,  18,  18,  19,  40,  41,  63,  92,  98,
      18,  19,  40,  41,  63,  86,  96, 202,  19,  38,  41,  63,  86,  88, 196, 208,
      42,  43,  68,  92,  96, 196, 218, 232,  44,  68,  96,  98, 202, 208, 232, 246},
    // 720 lines, chroma
    {128,  24,  26,  36,  36,  38,  84,  88,  24,  26,  36,  36,  38,  76,  86, 182,
      26,  36,  38,  38,  80,  82, 182, 192,  36,  36,  38,  80,  82, 168, 186, 394,
      36,  38,  80,  82, 168, 192, 382, 406,  38,  76,  82, 168, 172, 354, 394, 418,
      84,  86, 182, 186, 382, 394, 438, 464,  88, 182, 192, 394, 406, 418, 464, 492},
};
// clang-format on

}  // namespace

const int16_t* DVFactors(DvBlockInfo block) {
  const int shiftRow = std::min(block.QuantisationNumber() + kClassOffsets[block.Class()], kShiftRows - 1);
  return kFactors[(2 * block.IsFieldMode() + (block.Class() == 3)) * kShiftRows + shiftRow].data();
}

int32_t DVHdStep(DvBlockInfo block) { return kHdSteps[block.QuantisationNumber()] << block.Class(); }

const int16_t* DVHdWeights(bool has720Lines, bool chroma) { return kHdWeights[2 * has720Lines + chroma]; }

}  // namespace drevo
