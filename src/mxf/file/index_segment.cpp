/*
 * Decodes one index segment from its local set. `SegmentRecord::Parse` takes just the range and
 * the unit size, while `CIndexTableSegment::Parse` decodes the edit rate and the arrays.
 * `FindArray` fits each array's count to the bytes present, so the loops can rely on it, and
 * `ElementOffset` later joins a delta to the slice offsets gathered there.
 */
#include "mxf/file/index_segment.h"

namespace drevo::mxf {
namespace {

enum : LocalTag {
  kTagEditUnitByteCount = 0x3F05,
  kTagSliceCount = 0x3F08,
  kTagDeltaEntries = 0x3F09,
  kTagIndexEntries = 0x3F0A,
  kTagIndexEditRate = 0x3F0B,
  kTagIndexStart = 0x3F0C,
  kTagIndexDuration = 0x3F0D,
};

constexpr size_t kDeltaEntrySize = 6;
constexpr size_t kIndexEntrySize = 11;

struct Array {
  BigEndianReader items;
  size_t count = 0;
  size_t stride = 0;
};

/// An absent array is empty.
std::optional<Array> FindArray(const CMetadataObject& set, LocalTag tag, size_t smallestItem) {
  const std::optional<ByteView> value = set.GetBytes(tag);
  if (!value) return Array{.stride = smallestItem};
  BigEndianReader items(*value);
  const size_t count = items.U32();
  // An array without items may state a stride of 0; raising it keeps the division below and the
  // slice arithmetic in `Parse` valid.
  const size_t stride = count == 0 ? std::max<size_t>(items.U32(), smallestItem) : items.U32();
  if (!items.Ok() || stride < smallestItem) return std::nullopt;
  // A count of 10 at stride 11 with 60 bytes left gives 5 items.
  return Array{items, std::min(count, items.Remaining() / stride), stride};
}

}  // namespace

std::optional<SegmentRecord> SegmentRecord::Parse(const CMetadataObject& set, int64_t fileOffset) {
  const std::optional<uint64_t> start = set.GetNumber<uint64_t>(kTagIndexStart);
  const std::optional<uint64_t> duration = set.GetNumber<uint64_t>(kTagIndexDuration);
  // Compared while unsigned, so that huge values cannot turn negative in the casts below.
  if (!start || !duration || std::max(*start, *duration) > kMaxEditUnits) return std::nullopt;
  return SegmentRecord{fileOffset, static_cast<int64_t>(*start), static_cast<int64_t>(*duration),
                       set.GetNumber<uint32_t>(kTagEditUnitByteCount).value_or(0)};
}

bool CIndexTableSegment::Parse(const CMetadataObject& set) {
  std::optional<Array> deltaArray = FindArray(set, kTagDeltaEntries, kDeltaEntrySize);
  std::optional<Array> entryArray = FindArray(set, kTagIndexEntries, kIndexEntrySize);
  if (!deltaArray || !entryArray) return false;
  editRate = set.GetRational(kTagIndexEditRate);

  deltas.resize(deltaArray->count);
  for (DeltaEntry& element : deltas) {
    BigEndianReader item = deltaArray->items.Sub(deltaArray->stride);
    item.Skip(1);  // The index into the position table.
    // Braces evaluate from left to right, which keeps the reads in file order.
    element = {item.U8(), item.U32()};
  }

  // Slice offsets fill what the stride leaves after the 11 fixed bytes: a stride of 19 has room
  // for 2, even if the set states 3.
  sliceCount = std::min<size_t>(set.GetNumber<uint8_t>(kTagSliceCount).value_or(0),
                                (entryArray->stride - kIndexEntrySize) / sizeof(uint32_t));
  entries.resize(entryArray->count);
  sliceOffsets.clear();
  for (IndexEntry& entry : entries) {
    BigEndianReader item = entryArray->items.Sub(entryArray->stride);
    entry = {item.I8(), item.I8(), item.U8(), static_cast<int64_t>(std::min<uint64_t>(item.U64(), kMaxFileOffset))};
    for (size_t slice = 0; slice < sliceCount; ++slice) sliceOffsets.push_back(item.U32());
  }
  return true;
}

std::optional<int64_t> CIndexTableSegment::ElementOffset(size_t entry, const DeltaEntry& element) const {
  if (element.slice > sliceCount) return std::nullopt;
  // `entry` must be below `entries.size()`. With 2 slices, entry 3 and slice 2 read index 3 * 2 +
  // 2 - 1 = 7.
  return int64_t{element.delta} + (element.slice == 0 ? 0 : sliceOffsets[entry * sliceCount + element.slice - 1]);
}

}  // namespace drevo::mxf
