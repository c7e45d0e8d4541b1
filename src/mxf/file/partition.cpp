/*
 * Decodes partition packs and joins the essence of all partitions with one BodySID into a
 * continuous stream. ReadPartitionPack handles the KLV around a pack and leaves its fields to
 * ParseValue, which also reads them in little-endian order from a side index file. Body needs its
 * partitions in file order with endOffset already set, because Locate bisects the extents built
 * from them.
 */
#include "mxf/file/partition.h"

namespace drevo::mxf {

// Set fillSize and endOffset before the call, since the range check at the end covers them too.
// That check leaves out previousPartition and footerPartition; ReadPartitionPack refuses an offset
// outside the file when one of them is followed.
template <std::endian kOrder>
bool CPartition::ParseValue(ByteReader<kOrder> value, int64_t fileSize) {
  majorVersion = value.U16();
  minorVersion = value.U16();
  kagSize = value.U32();
  thisPartition = value.I64();
  previousPartition = value.I64();
  footerPartition = value.I64();
  headerByteCount = value.I64();
  indexByteCount = value.I64();
  indexSid = value.U32();
  bodyOffset = value.I64();
  bodySid = value.U32();
  value.CopyTo(operationalPattern);
  const uint32_t count = value.U32();
  value.Skip(sizeof(uint32_t));  // The size of a label.
  // Checked before the resize, so a damaged count cannot ask for more labels than the value has
  // bytes for.
  if (!value.Ok() || !value.Holds(count, sizeof(UL))) return false;
  essenceContainers.resize(count);
  for (UL& label : essenceContainers) value.CopyTo(label);

  const auto within = [](int64_t number, int64_t limit) { return number >= 0 && number <= limit; };
  return within(thisPartition, fileSize) && within(headerByteCount, fileSize) && within(indexByteCount, fileSize) &&
         within(bodyOffset, kMaxFileOffset) && within(fillSize, kMaxFileOffset) && within(endOffset, kMaxFileOffset);
}
template bool CPartition::ParseValue(BigEndianReader, int64_t);
template bool CPartition::ParseValue(LittleEndianReader, int64_t);

namespace {

/// A pack lists at most this many essence containers.
constexpr int64_t kLongestPack = 88 + 16 * 65535;
/// The key and the longest length of a fill item.
constexpr int64_t kFillHeaderSize = 16 + 9;

}  // namespace

HRESULT ReadPartitionPack(CFileReader& file, int64_t offset, int64_t readSize, std::vector<uint8_t>& bytes,
                          CPartition& partition) {
  if (offset < 0 || offset >= file.Size()) return E_FAIL;
  if (const HRESULT result = file.ReadUpTo(offset, readSize, bytes); Failed(result)) return result;
  BigEndianReader rest(bytes);
  std::optional<KlvHeader> pack = ParseKlvHeader(rest);
  if (!pack || !IsPartitionPackKey(pack->key)) return E_FAIL;
  // A pack that lists many essence containers is longer than a read that is enough for most.
  if (const int64_t wanted = pack->TotalSize() + kFillHeaderSize;
      std::ssize(bytes) < wanted && std::ssize(bytes) < file.Size() - offset && pack->length <= kLongestPack) {
    if (const HRESULT result = file.ReadUpTo(offset, wanted, bytes); Failed(result)) return result;
    rest = BigEndianReader(bytes);
    pack = ParseKlvHeader(rest);
    if (!pack) return E_FAIL;
  }

  // This resets endOffset as well, so the caller sets it afterwards. With a pack header of 20
  // bytes, lengthSize is 20 - 16 = 4.
  partition = {.packLength = pack->length, .lengthSize = pack->headerSize - int64_t{sizeof(UL)}};
  const BigEndianReader value = rest.Sub(pack->length);
  if (const auto fill = ParseKlvHeader(rest); fill && kFillKey.Matches(fill->key)) {
    partition.fillSize = fill->TotalSize();
  }
  return partition.ParseValue(value, file.Size()) ? S_OK : E_FAIL;
}

Body::Body(std::span<const CPartition> partitions, uint32_t bodySid) {
  for (const CPartition& partition : partitions) {
    if (partition.bodySid != bodySid || partition.endOffset <= partition.EssenceStart()) continue;
    extents_.push_back({partition.bodyOffset, partition.EssenceStart(), partition.endOffset});
  }
}

int64_t Body::Size() const {
  int64_t size = 0;
  // Clamped after each addition, so that many extents cannot overflow the sum.
  for (const Extent& extent : extents_) size = std::min(size + extent.Size(), kMaxFileOffset);
  return size;
}

std::optional<Body::Extent> Body::Locate(int64_t streamOffset) const {
  // Finds the first extent that ends beyond streamOffset. With stream bytes 0 to 1000 at file
  // offset 5000 and 1000 to 1500 at 9000, offset 1200 gives start 9200 and end 9500.
  const auto found = std::ranges::partition_point(
      extents_, [&](const Extent& extent) { return extent.streamOffset + extent.Size() <= streamOffset; });
  // An offset in a gap between extents finds the extent behind the gap, which does not hold it.
  if (found == extents_.end() || found->streamOffset > streamOffset) return std::nullopt;
  return Extent{streamOffset, found->start + (streamOffset - found->streamOffset), found->end};
}

}  // namespace drevo::mxf
