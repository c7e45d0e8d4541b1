// Each block has an area of fixed size. Codes that do not fit there go on in what other blocks have left of theirs:
// first within the macroblock, then within the segment.

#include "primitives/dv/segment.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "primitives/dispatch/simd_level.h"
#include "primitives/unaligned.h"

namespace drevo {
namespace {

/// Where the areas of a DIF block begin, and where the last one ends.
constexpr std::array<uint8_t, 7> kSixAreas = {4, 18, 32, 46, 60, 70, 80};
constexpr std::array<uint8_t, 9> kEightAreas = {4, 14, 24, 34, 44, 54, 64, 72, 80};

/// The DC coefficient, the mode and the class.
constexpr int kFixedBits = 12;

/// The unread part of an area, in bits from the start of the segment.
struct DvBitReader {
  int position;
  int end;
};

struct DvBlockState {
  int16_t* elements;
  const int32_t* zigzag;
  int position = 0;  ///< In the scan, of the last coefficient.
  bool hasEndOfBlock = false;
  /// The start of a code word that the last area ended in, at the top of a window.
  uint64_t pending = 0;
  int pendingBits = 0;
};

/// A first-in, first-out list without allocation.
template <class T>
class Queue {
 public:
  bool IsEmpty() const { return first_ == end_; }
  T& Front() { return items_[first_]; }
  void Pop() { ++first_; }
  void Push(const T& item) { items_[end_++] = item; }
  void MoveAllTo(Queue& other) {
    for (; !IsEmpty(); Pop()) other.Push(Front());
  }

 private:
  std::array<T, kDvMacroblocks*(kEightAreas.size() - 1)> items_;
  size_t first_ = 0;
  size_t end_ = 0;
};

/// The blocks that want more bits, and the areas that have some to spare.
struct Overflow {
  Queue<DvBlockState*> blocks;
  Queue<DvBitReader> readers;
};

class SegmentDecoder {
 public:
  SegmentDecoder(const uint8_t* segment, const DvVlcEntry* codes) : codes_(codes) {
    std::memcpy(bytes_, segment, kDvSegmentBytes);
    Store(bytes_ + kDvSegmentBytes, uint64_t{0});
  }

  /// The next 57 bits or more, from the top down.
  uint64_t Peek(int position) const {
    return __builtin_bswap64(Load<uint64_t>(bytes_ + (position >> 3))) << (position & 7);
  }

  /// Decodes codes from `reader` until the block is complete, and answers whether it is. If not, `reader` is used up.
  bool ContinueDvBlock(DvBlockState& block, DvBitReader& reader) const {
    // Bits beyond the end may lead to a wrong entry, but in a prefix code never to one that fits before the end.
    uint64_t window = block.pending | Peek(reader.position) >> block.pendingBits;
    int at = reader.position - block.pendingBits;
    int position = block.position;
    for (int unread = kLongestWord;;) {
      if (unread < kLongestWord) {
        window = Peek(at);
        unread = kWindowBits;
      }
      const DvVlcEntry code = LookUp(window);
      if (const int left = reader.end - at; code.length > left) {
        block.pendingBits = std::min(left, kLongestWord - 1);
        block.pending = window & ~(UINT64_MAX >> block.pendingBits);
        block.position = position;
        reader.position = reader.end;
        return false;
      }
      at += code.length;
      if (position + code.run + 1 >= kDvBlockSize) break;
      position += code.run + 1;
      block.elements[block.zigzag[position]] = code.value;
      window <<= code.length;
      unread -= code.length;
    }
    block.position = position;
    block.hasEndOfBlock = window >> 60 == kEndOfBlockWord;
    reader.position = at;
    return true;
  }

  /// Lets the blocks take the spare bits, both in their order.
  void Distribute(Overflow& overflow) const {
    while (!overflow.blocks.IsEmpty() && !overflow.readers.IsEmpty()) {
      DvBitReader& reader = overflow.readers.Front();
      if (ContinueDvBlock(*overflow.blocks.Front(), reader)) overflow.blocks.Pop();
      if (reader.position == reader.end) overflow.readers.Pop();
    }
  }

 private:
  static constexpr int kWindowBits = 57;
  static constexpr int kLongestWord = 16;
  static constexpr uint64_t kEndOfBlockWord = 0b0110;

  DvVlcEntry LookUp(uint64_t window) const {
    constexpr uint64_t kLevelSize = 1 << kDvVlcIndexBits;
    const uint64_t index = window >> (64 - kDvVlcIndexBits);
    if (index < 0b1111'00000) return codes_[index];
    if (index < 0b1111'111'00) return codes_[kLevelSize + (window << kDvVlcPrefixBits >> (64 - kDvVlcIndexBits))];
    // The escape is followed by eight bits of amplitude and the sign.
    const int value = static_cast<int>(window >> 49 & 0xFF) * 64;
    return {kLongestWord, 0, static_cast<int16_t>(window >> 48 & 1 ? -value : value)};
  }

  const DvVlcEntry* const codes_;
  uint8_t bytes_[kDvSegmentBytes + sizeof(uint64_t)];
};

template <size_t kBounds>
SimdStatus DecodeDvSegment(const std::array<uint8_t, kBounds>& areas, bool has248, const uint8_t* segment,
                           const int32_t* zigzags, const DvVlcEntry* codes, int16_t* blocks, DvBlockInfo* info) {
  if (SimdCpuLevel() != SimdLevel::kGeneric) {
    zigzags = kDvZigzags;
    codes = BuiltInDvVlcTable();
  }
  if (!segment || !zigzags || !codes || !blocks || !info) return SimdStatus::kNullPointer;

  constexpr size_t kBlocks = kBounds - 1;
  const SegmentDecoder decoder(segment, codes);
  std::array<DvBlockState, kDvMacroblocks * kBlocks> states;
  Overflow inSegment;
  for (size_t index = 0; index < states.size();) {
    const size_t start = index / kBlocks * kDifBlockBytes;
    Overflow inMacroblock;
    for (size_t area = 0; area < kBlocks; ++area, ++index) {
      const uint8_t* const fixed = segment + start + areas[area];
      info[index] = {(fixed[1] & 0x70u) | (segment[start + 3] & 0x0Fu) << 16};
      DvBlockState& block = states[index];
      block.elements = blocks + index * kDvBlockSize;
      block.elements[0] = static_cast<int16_t>(fixed[0] << 8 | (fixed[1] & 0x80));
      block.zigzag = zigzags + (has248 && info[index].IsFieldMode() ? kDvBlockSize : 0);

      DvBitReader reader{static_cast<int>(start + areas[area]) * 8 + kFixedBits,
                         static_cast<int>(start + areas[area + 1]) * 8};
      if (!decoder.ContinueDvBlock(block, reader)) inMacroblock.blocks.Push(&block);
      if (reader.position < reader.end) inMacroblock.readers.Push(reader);
    }
    decoder.Distribute(inMacroblock);
    inMacroblock.blocks.MoveAllTo(inSegment.blocks);
    inMacroblock.readers.MoveAllTo(inSegment.readers);
  }
  decoder.Distribute(inSegment);

  for (const DvBlockState& block : states) info++->word |= block.position << 8 | block.hasEndOfBlock;
  return SimdStatus::kOk;
}

}  // namespace

SimdStatus DecodeDvSegment_6Blk(const uint8_t* segment, const int32_t* zigzags, const DvVlcEntry* codes,
                                int16_t* blocks, DvBlockInfo* info) {
  return DecodeDvSegment(kSixAreas, true, segment, zigzags, codes, blocks, info);
}

SimdStatus DecodeDvSegment_8Blk(const uint8_t* segment, const int32_t* zigzags, const DvVlcEntry* codes,
                                int16_t* blocks, DvBlockInfo* info) {
  return DecodeDvSegment(kEightAreas, false, segment, zigzags, codes, blocks, info);
}

}  // namespace drevo
