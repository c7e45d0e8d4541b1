/*
 * Checks the containers for raw bytes: how a blob grows, refuses sizes and keeps its unread tail,
 * how a reader behaves in both byte orders and past its end, and how a ring of blobs drops its
 * oldest entries.
 */
#include <gtest/gtest.h>

#include "core/blob.h"
#include "core/byte_reader.h"
#include "core/ptr_ring.h"

namespace drevo {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Blob, GrowsOnlyWhenItMustAndRefusesWhatDoesNotFit) {
  CBLOBHolder<CVirtualAlloc> pages;
  EXPECT_EQ(pages.SetSize(0), S_FALSE);
  // 5000 bytes take two pages of 4096, so 8192 fits later without growing, and a write of 3 bytes
  // at 8190 is cut to 2.
  EXPECT_EQ(pages.SetSize(5000), S_OK);
  EXPECT_EQ(pages.Capacity(), 8192u);
  EXPECT_EQ(pages.SetSize(8192), S_FALSE);
  EXPECT_EQ(pages.Write(8190, Bytes{1, 2, 3}), 2u);
  EXPECT_EQ(pages.SetSize(UINT32_MAX), E_OUTOFMEMORY);
  EXPECT_EQ(pages.Size() + pages.Capacity(), 0u);
  // 2^32 would become 0 if cut to 32 bits, so it has to be refused.
  EXPECT_EQ(CBLOBHolder<CNewAlloc>().ResizeKeepTail(uint64_t{1} << 32), E_OUTOFMEMORY);
}

TEST(Blob, ResizeKeepsTheUnconsumedTailAndFillsTheRest) {
  // The blob has room for 6 bytes. With 2 consumed, 3 more end at 5 and everything stays put; 5
  // more would end at 7, so the tail 3, 4 moves to the front and consumed becomes 0.
  const struct {
    uint32_t consumed, size;
    HRESULT result;
    uint32_t consumedAfter;
    Bytes bytes;
  } cases[] = {
      {2, 3, S_FALSE, 2, {1, 2, 3, 4, 9}},
      {2, 5, S_OK, 0, {3, 4, 9, 9, 9}},
      {2, 7, S_OK, 0, {3, 4, 9, 9, 9, 9, 9}},
      {99, 2, S_OK, 0, {9, 9}},
      {0, 0, S_OK, 0, {}},
  };
  for (const auto& c : cases) {
    const auto blob = CBLOBHolder<>::Create(Bytes{1, 2, 3, 4, 5, 6});
    blob->SetSize(4);
    uint32_t consumed = c.consumed;
    EXPECT_EQ(blob->ResizeKeepTailFill(c.size, 9, &consumed), c.result);
    EXPECT_EQ(consumed, c.consumedAfter);
    EXPECT_EQ(Bytes(blob->Data(), blob->Data() + blob->Size()), c.bytes);
  }
}

TEST(ByteReader, ReadsBothOrdersAndFailsForGoodAtTheEnd) {
  const Bytes bytes = {0x01, 0x02, 0x03, 0xFF, 0xFE, 0x04};
  EXPECT_EQ(LittleEndianReader(bytes).U32(), 0xFF030201u);

  BigEndianReader reader(bytes);
  EXPECT_EQ(reader.U24(), 0x010203u);
  BigEndianReader part = reader.Sub(2);
  EXPECT_EQ(part.I16(), -2);
  EXPECT_EQ(part.U8(), 0);
  EXPECT_FALSE(part.Ok());
  EXPECT_TRUE(reader.Ok());
  // 2^63 times 2 wraps to 0 in 64 bits, and a check on the wrapped product would pass.
  EXPECT_FALSE(reader.Holds(UINT64_MAX / 2 + 1, 2));
  EXPECT_FALSE(reader.Sub(UINT64_MAX).Ok());
  // One byte is left, but the failed Sub has also failed the reader it was asked of.
  EXPECT_EQ(reader.U8(), 0);
}

TEST(PtrRing, ForgetsItsOldestWhenFull) {
  CPtrRing<CBLOBHolder<>> ring(2);
  for (uint8_t i = 0; i < 5; ++i) ring.PushBack(CBLOBHolder<>::Create(Bytes{i}));
  EXPECT_EQ(ring.Insertions(), 5u);
  ASSERT_EQ(ring.Size(), 2u);
  EXPECT_EQ(*ring[0]->Data(), 3);
  EXPECT_EQ(*ring[1]->Data(), 4);
  ring.Clear();
  EXPECT_FALSE(ring.PopFront());
}

}  // namespace
}  // namespace drevo
