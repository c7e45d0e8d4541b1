/*
 * Takes DV data through its stages: variable-length decoding, dequantization, inverse transform
 * and conversion to pixels. The transforms are held against a floating-point model within a
 * tolerance, and hand-picked inputs pin down where the levels round or overflow differently.
 * Random segments then go through the whole chain, whose in-place stages each work on the output
 * of the one before, and the levels are compared with each other.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "primitives/dv/macroblocks.h"
#include "primitives/dv/segment.h"
#include "primitives/dv/transform.h"
#include "support/simd_levels.h"

namespace drevo::test {
namespace {

using Block = std::array<int16_t, kDvBlockSize>;

bool IsGeneric() { return SimdCpuLevel() == SimdLevel::kGeneric; }

// Sets a single coefficient, so that a sample can be worked out by hand: element 0 adds an eighth
// of its value to every sample.
Block Transformed(SimdStatus (*transform)(int16_t*), int element, int16_t value) {
  Block block{};
  block[element] = value;
  transform(block.data());
  return block;
}

/// The orthonormal transform, in which `is248` makes two four-point ones of the vertical.
double ModelSample(const Block& block, bool is248, int line, int pixel) {
  const auto basis = [](int frequency, int place, int points) {
    return std::cos((2 * place + 1) * frequency * std::numbers::pi / (2 * points)) / (frequency ? 2 : std::sqrt(8));
  };
  double sum = 0;
  for (int i = 0; i < kDvBlockSize; ++i) {
    const int row = i / 8;
    // For 2-4-8 the first four rows hold the sum of the two fields and the last four their
    // difference. Both lines of a pair share the place line / 2, and the odd one subtracts the
    // difference. Using the eight-point scale for four points leaves out a factor of √2, which is
    // just what this sum and difference need to stay orthonormal.
    const double vertical =
        !is248 ? basis(row, line, 8) : basis(row % 4, line / 2, 4) * (row >= 4 && line % 2 ? -1 : 1);
    sum += block[i] * vertical * basis(i % 8, pixel, 8);
  }
  return sum;
}

TEST(DvTransform, FollowsTheModelAtEveryLevel) {
  ForEachSimdLevel([] {
    // Seeded anew within each level, so every level gets the same blocks.
    std::mt19937 random(1);
    for (int round = 0; round < 150; ++round) {
      const auto transform = std::array{DvIdct8x8_16s, DvIdct8x8Sparse_16s, DvIdct248_16s}[round % 3];
      Block block, counted{};
      for (int i = 0; i < kDvBlockSize; ++i) {
        block[i] = static_cast<int16_t>(static_cast<int>(random() % 201) - 100);
        // As large as a picture of full contrast makes them: the first column reaches further than the others.
        if (i == round % 64) block[i] = i % 8 == 0 ? 1100 : 700;
        // The sparse transform may read only the 4 by 4 lowest frequencies. The other coefficients
        // stay in its input but not in the model's, so reading them would show.
        if (transform != DvIdct8x8Sparse_16s || (i < 32 && i % 8 < 4)) counted[i] = block[i];
      }
      ASSERT_EQ(transform(block.data()), SimdStatus::kOk);
      for (int i = 0; i < kDvBlockSize; ++i) {
        ASSERT_NEAR(block[i], ModelSample(counted, transform == DvIdct248_16s, i / 8, i % 8), 1.5) << round;
      }
    }
  });
}

TEST(DvTransform, EachArithmeticRoundsInItsOwnWay) {
  ForEachSimdLevel([] {
    EXPECT_EQ(Transformed(DvIdct8x8_16s, 0, 4)[0], 1);
    EXPECT_EQ(Transformed(DvIdct8x8_16s, 0, 4)[3 * 8], IsGeneric() ? 1 : 0);
    // The exact value is about -0.52.
    EXPECT_EQ(Transformed(DvIdct8x8_16s, 1, 3)[7], IsGeneric() ? -1 : 0);
    EXPECT_EQ(Transformed(DvIdct248_16s, 1, 100)[3], IsGeneric() ? 4 : 3);
    // 2048 / 8 is 256, which the generic code keeps and the other levels turn into -256.
    EXPECT_EQ(Transformed(DvIdct248_16s, 0, 2048)[0], IsGeneric() ? 256 : -256);
    if (IsGeneric()) {
      // The exact value is about 21.499, so the full and the sparse transform fall on different
      // sides of it.
      EXPECT_EQ(Transformed(DvIdct8x8_16s, 1, 124)[0], 22);
      EXPECT_EQ(Transformed(DvIdct8x8Sparse_16s, 1, 124)[0], 21);
    }

    // The first coefficient ignores its weight: it is 0, yet -100 becomes -4. In proportion to
    // 640, which gives 1120, -1 would give -1.75, but it comes out as -112, a whole step of the
    // scale. The levels part only at 32767 times 32767, far beyond 16 bits.
    Block block = {-100, 640, -1, 32767}, weights = {0, 32, 32, 32767};
    DequantizeDvBlock_16s(block.data(), weights.data(), 112);
    EXPECT_EQ(block, (Block{-4, 1120, -112, static_cast<int16_t>(IsGeneric() ? 14595 : -32768)}));
    EXPECT_EQ(DequantizeDvBlock_16s(block.data(), nullptr, 1), SimdStatus::kNullPointer);
    EXPECT_EQ(DvIdct248_16s(nullptr), SimdStatus::kNullPointer);
  });
}

TEST(DvVlcTable, DiffersFromTheBuiltInOneOnlyInTheUnusedRunWords) {
  DvVlcTable table;
  ASSERT_EQ(BuildDvVlcTable(DvVlcFirstLevel(), DvVlcSecondLevel(), &table), SimdStatus::kOk);
  EXPECT_EQ(table[64], (DvVlcEntry{3, 0, -64}));
  EXPECT_EQ(table[200], (DvVlcEntry{4, 100, 6400}));
  EXPECT_EQ(table[480], DvVlcEntry());
  EXPECT_EQ(table[512 + 316], (DvVlcEntry{11, 1, 0}));

  std::vector<int> runs;
  // Collects the built-in run of each entry that differs, so the list below fixes both how many
  // differ and which.
  for (int i = 0; i < 1024; ++i) {
    if (table[i] != BuiltInDvVlcTable()[i]) runs.push_back(BuiltInDvVlcTable()[i].run);
  }
  EXPECT_EQ(runs, (std::vector{1, 2, 3, 4, 5, 62, 63}));
  EXPECT_EQ(BuildDvVlcTable(DvVlcFirstLevel(), nullptr, &table), SimdStatus::kNullPointer);
}

TEST(DvSegment, AnyBytesGoThroughEveryStageAlikeAtAllLevels) {
  std::mt19937 random(2);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> segment(kDvSegmentBytes);
    // Mostly set bits reach the long words and the escape.
    for (uint8_t& byte : segment) byte = static_cast<uint8_t>(random() | (round % 4 < 2 ? 0 : random() | random()));
    // The bytes change character every two rounds and the format every round, so both formats see
    // both kinds.
    const bool hd = round % 2;

    std::vector<int16_t> firstBlocks;
    std::vector<uint8_t> firstPixels;
    ForEachSimdLevel([&] {
      std::vector<int16_t> blocks((hd ? 40 : 30) * kDvBlockSize);
      std::vector<DvBlockInfo> info(hd ? 40 : 30);
      (hd ? DecodeDvSegment_8Blk : DecodeDvSegment_6Blk)(segment.data(), kDvZigzags, BuiltInDvVlcTable(), blocks.data(),
                                                         info.data());
      // Relies on the generic level running first; otherwise there would be nothing to compare
      // with. The comparison comes before the next stages overwrite `blocks`.
      if (IsGeneric()) firstBlocks = blocks;
      ASSERT_EQ(blocks, firstBlocks);

      for (size_t i = 0; i < info.size(); ++i) {
        int16_t* const block = &blocks[i * kDvBlockSize];
        // The generic level's decoded coefficients double as weights, which gives arbitrary values
        // that are the same at every level.
        if (hd) DequantizeDvBlock_16s(block, firstBlocks.data(), 416);
        std::array{DvIdct8x8_16s, DvIdct8x8Sparse_16s, DvIdct248_16s}[i % 3](block);
      }
      constexpr int kArea = 512;
      std::vector<uint8_t> pixels(kDvMacroblocks * kArea);
      const int16_t* macroblocks[kDvMacroblocks];
      uint8_t* destinations[2 * kDvMacroblocks];
      for (int i = 0; i < 2 * kDvMacroblocks; ++i) destinations[i] = &pixels[hd ? i * kArea / 2 : i % 5 * kArea];
      for (int m = 0; m < kDvMacroblocks; ++m) macroblocks[m] = &blocks[m * 6 * kDvBlockSize];
      hd ? DvMacroblocksToPixels_Hd(blocks.data(), destinations, 32)
         : DvMacroblocksToPixels_411(macroblocks, destinations, 64);
      // Up to kSse3 each level replaces the reference, as their arithmetic may differ. The levels
      // above must match kSse3 exactly.
      if (SimdCpuLevel() <= SimdLevel::kSse3) firstPixels = pixels;
      ASSERT_EQ(pixels, firstPixels);
    });
  }
}

TEST(DvMacroblocks, ChromaOf411IsInterpolatedWithinItsHalf) {
  std::array<Block, 6> macroblock{};
  // The extremes show that averaging comes before clamping: between 32767 and -3 lies 16382, which
  // still gives 255, whereas averaging the clamped 255 and 125 would give 190.
  macroblock[5] = {-32768, 32767, -32768, -32768, 32767, 32767, -3, -2};
  ForEachSimdLevel([&] {
    uint8_t pixels[512];
    const auto cb = [&](int first, int count) {
      std::vector<int> values;
      // Two pixels take four bytes, with this chroma sample in the second.
      for (int pair = first; pair < first + count; ++pair) values.push_back(pixels[4 * pair + 1]);
      return values;
    };
    // The null ends the list for the 4:1:1 conversion, which succeeds with one macroblock, while
    // the 4:2:2 one refuses the same arguments.
    const int16_t* const macroblocks[] = {macroblock[0].data(), nullptr};
    uint8_t* const destinations[] = {pixels};
    // Halves go up in the generic code and down elsewhere: the mean of -32768 and 32767 is -0.5,
    // which becomes 128 or 127 after 128 is added.
    const int up = IsGeneric();

    ASSERT_EQ(DvMacroblocksToPixels_411(macroblocks, destinations, 64), SimdStatus::kOk);
    EXPECT_EQ(cb(0, 16), (std::vector{0, 127 + up, 255, 127 + up, 0, 0, 0, 127 + up, 255, 255, 255, 255, 125, 125 + up,
                                      126, 126}));
    ASSERT_EQ(DvMacroblocksToPixels_411Edge(macroblocks[0], pixels, 32), SimdStatus::kOk);
    // The edge form puts the right half of the macroblock 8 lines of 32 bytes below the left, at
    // pair 64. Pair 7 therefore repeats its left neighbour, 0, where the wide form above blends it
    // with the 255 across the middle.
    EXPECT_EQ(cb(6, 2), (std::vector{0, 0}));
    EXPECT_EQ(cb(64, 2), (std::vector{255, 255}));
    EXPECT_EQ(DvMacroblocksToPixels_422(macroblocks, destinations, 32), SimdStatus::kNullPointer);
    EXPECT_EQ(DvMacroblocksToPixels_422(nullptr, destinations, 32), SimdStatus::kNullPointer);
  });
}

}  // namespace
}  // namespace drevo::test
