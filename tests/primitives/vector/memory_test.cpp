/*
 * Checks aligned allocation, streaming copies and fills, and moves between overlapping ranges. The
 * block tests compare against plain vectors, while guarded buffers surround the memory that the
 * kernels write.
 */
#include "primitives/vector/memory.h"

#include <algorithm>
#include <numeric>

#include "primitives/vector/aligned_memory.h"
#include "support/guarded_buffer.h"
#include "support/simd_levels.h"

namespace drevo::test {
namespace {

TEST(AlignedMemory, GivesAlignedBlocksAndRefusesSizesThatWouldWrap) {
  for (int count = 1; count <= 40; ++count) {
    const AlignedVector<int16_t> block = AllocateVector<int16_t>(count);
    ASSERT_TRUE(block);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % 32, 0u);
    std::fill_n(block.get(), count, -1);
  }
  // The sizes are chosen around 32-bit limits: 1 << 29 floats take 2^31 bytes, one more than a
  // signed int holds, and (1 << 30) + 1 floats take 2^32 + 4 bytes, which would wrap to 4.
  for (const int64_t count : {int64_t{0}, int64_t{-5}, int64_t{1} << 29, (int64_t{1} << 30) + 1, INT64_MAX}) {
    EXPECT_FALSE(AllocateVector<float>(count)) << count;
  }
  EXPECT_EQ(AllocateAligned(0), nullptr);
  FreeAligned(nullptr);
}

TEST(Blocks, StreamingTouchesExactlyTheBlock) {
  for (size_t bytes = 1; bytes <= 80; ++bytes) {
    const std::vector<uint8_t> values = RandomBytes(bytes, 1);
    // Pairs each length with 16 destination offsets, so short heads and tails occur around the
    // aligned part.
    for (size_t offset = 0; offset < 16; ++offset) {
      const GuardedVector<uint8_t> src(values, bytes % 16);
      const GuardedVector<uint8_t> dst(bytes, offset);
      CopyBlock_8u(src.Data(), dst.Data(), bytes, StoreMode::kStreaming);
      ASSERT_EQ(dst.Values(), values);
      FillBlock_8u(0xC3, dst.Data(), bytes, StoreMode::kStreaming);
      ASSERT_EQ(dst.Values(), std::vector<uint8_t>(bytes, 0xC3));
    }
  }
}

TEST(Blocks, MoveOverlapsInBothDirections) {
  constexpr int kCount = 100;
  for (const int distance : {-1, 1}) {
    std::vector<int32_t> samples(kCount + 2);
    std::iota(samples.begin(), samples.end(), 0);
    std::vector<int32_t> expected = samples;
    // Reads from the untouched original into a separate vector, so the overlap cannot affect the
    // expected result. For distance 1 that is 0, 1, 1, 2 and so on, where a naive forward copy
    // would repeat the 1 to the end.
    std::copy_n(&samples[1], kCount, &expected[1 + distance]);
    EXPECT_EQ(MoveVector(&samples[1], &samples[1 + distance], kCount), SimdStatus::kOk);
    EXPECT_EQ(samples, expected);
  }
}

}  // namespace
}  // namespace drevo::test
