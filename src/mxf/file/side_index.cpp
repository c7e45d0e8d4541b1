/*
 * Stores the partitions and the index summary of a media file in a little-endian side file and
 * loads them again. Write puts a header with two section offsets in front, then the partitions,
 * then the index; Read follows those offsets in the same order. Partition fields are laid out as
 * in a real pack, so that CPartition::ParseValue can check and read them. Each writing function
 * has a reading counterpart, and the two must change together.
 */
#include "mxf/file/side_index.h"

namespace drevo::mxf {
namespace {

// Written with the low byte first, so the file begins with the letters KVAF.
constexpr uint32_t kMagic = 'K' | 'V' << 8 | 'A' << 16 | 'F' << 24;
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 296;
// Four fields of eight bytes, as WriteIndex lays out a record.
constexpr size_t kRecordSize = 32;
constexpr size_t kLargestFile = 64 << 20;

class LittleEndianWriter {
 public:
  void U16(uint64_t value) { Put(value, 2); }
  void U32(uint64_t value) { Put(value, 4); }
  void U64(uint64_t value) { Put(value, 8); }
  void Append(ByteView more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

  std::vector<uint8_t> bytes;

 private:
  void Put(uint64_t value, int size) {
    // The low byte goes first: U16 of 0x1234 appends 34, then 12. Higher bytes that do not fit the
    // size are dropped.
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> 8 * i));
  }
};

void WritePartition(const CPartition& partition, LittleEndianWriter& out) {
  out.U64(partition.packLength);
  out.U64(partition.fillSize);
  out.U64(partition.endOffset);
  out.U32(partition.lengthSize);

  const size_t valueEnd = out.bytes.size() + partition.packLength;
  out.U16(partition.majorVersion);
  out.U16(partition.minorVersion);
  out.U32(partition.kagSize);
  out.U64(partition.thisPartition);
  out.U64(partition.previousPartition);
  out.U64(partition.footerPartition);
  out.U64(partition.headerByteCount);
  out.U64(partition.indexByteCount);
  out.U32(partition.indexSid);
  out.U64(partition.bodyOffset);
  out.U32(partition.bodySid);
  out.Append(partition.operationalPattern);
  out.U32(partition.essenceContainers.size());
  out.U32(sizeof(UL));
  for (const UL& label : partition.essenceContainers) out.Append(label);
  // Makes the value exactly packLength bytes long, because the reader steps over that many to
  // reach the next partition. Two labels fill 88 + 32 = 120 bytes; a packLength of 130 adds ten
  // zeros.
  out.bytes.resize(valueEnd);
}

bool ReadPartitions(LittleEndianReader section, int64_t mediaSize, CSideIndexFile& side) {
  for (uint32_t count = section.U32(); count > 0; --count) {
    CPartition partition;
    // These fields come ahead of the value because ParseValue checks fillSize and endOffset along
    // with its own fields.
    partition.packLength = section.I64();
    partition.fillSize = section.I64();
    partition.endOffset = section.I64();
    partition.lengthSize = section.U32();
    if (!partition.ParseValue(section.Sub(partition.packLength), mediaSize)) return false;
    side.partitions.push_back(std::move(partition));
  }
  return section.Ok();
}

// In the index section every field is followed by zeros up to the next one.

void WriteIndex(const CSideIndexFile& side, LittleEndianWriter& out) {
  out.U32(side.summary.editRate.numerator);
  out.U32(side.summary.editRate.denominator);
  out.U64(side.summary.editUnitByteCount);
  out.U64(side.summary.duration);
  out.U32(side.summary.temporalOffsetsAsStored);
  out.U32(static_cast<uint32_t>(side.summary.reordering));
  out.U64(side.records.size());
  for (const SegmentRecord& record : side.records) {
    out.U64(record.fileOffset);
    out.U64(record.start);
    out.U64(record.duration);
    out.U64(record.editUnitByteCount);
  }
}

bool ReadIndex(LittleEndianReader section, CSideIndexFile& side) {
  bool plausible = true;
  // Only notes a number out of range, so that reading goes on in step; the verdict falls at the
  // end of ReadIndex.
  const auto readBounded = [&](int64_t limit) {
    const int64_t number = section.I64();
    plausible = plausible && number >= 0 && number <= limit;
    return number;
  };

  // Braces evaluate their elements from left to right, which keeps these reads, and those of each
  // record below, in file order.
  side.summary.editRate = {section.U32(), section.U32()};
  side.summary.editUnitByteCount = section.Sub(8).U32();
  side.summary.duration = readBounded(kMaxEditUnits);
  // The flag is written as four bytes, and little-endian order puts its value in the first.
  side.summary.temporalOffsetsAsStored = section.Sub(4).U8() != 0;
  side.summary.reordering = static_cast<Reordering>(section.U32());
  const uint32_t count = section.Sub(8).U32();
  // Must precede the resize, so that a damaged count cannot allocate more records than the section
  // can hold.
  if (!section.Ok() || !section.Holds(count, kRecordSize)) return false;
  side.records.resize(count);
  for (SegmentRecord& record : side.records) {
    record = {readBounded(kMaxFileOffset), readBounded(kMaxEditUnits), readBounded(kMaxEditUnits),
              section.Sub(8).U32()};
  }
  // Records must ascend by start; equal starts pass, and so does an empty list.
  return plausible && std::ranges::is_sorted(side.records, {}, &SegmentRecord::start);
}

}  // namespace

std::u16string CSideIndexFile::PathFor(std::u16string_view mediaPath, std::u16string_view folder) {
  if (folder.empty()) return std::u16string(mediaPath) + u".kvaf";
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name. With
  // folder /idx, /a/clip.mxf becomes /idx/clip.mxf.kvaf.
  return std::u16string(folder) + u"/" + std::u16string(mediaPath.substr(mediaPath.rfind(u'/') + 1)) + u".kvaf";
}

std::optional<CSideIndexFile> CSideIndexFile::Read(std::u16string_view path, int64_t mediaSize) {
  std::vector<uint8_t> bytes;
  if (Failed(ReadWholeFile(path, bytes, kLargestFile)) || bytes.size() < kHeaderSize) return std::nullopt;
  LittleEndianReader header(bytes);
  if (header.U32() != kMagic || header.U32() != kVersion) return std::nullopt;
  header.Skip(sizeof(uint64_t));
  // Each call takes the next offset from the header, so partitions must be asked for before the
  // index. A section has no end of its own and runs to the end of the file.
  const auto nextSection = [&] {
    LittleEndianReader section(bytes);
    section.Skip(header.U64());
    return section;
  };

  CSideIndexFile side;
  if (!ReadPartitions(nextSection(), mediaSize, side) || !ReadIndex(nextSection(), side)) return std::nullopt;
  return side;
}

HRESULT CSideIndexFile::Write(std::u16string_view path) const {
  // Built apart from the rest, because the header needs its size: 1000 bytes here put the index at
  // 296 + 1000 = 1296.
  LittleEndianWriter section;
  section.U32(partitions.size());
  for (const CPartition& partition : partitions) WritePartition(partition, section);

  LittleEndianWriter out;
  out.U32(kMagic);
  out.U32(kVersion);
  out.U64(0);
  out.U64(kHeaderSize);
  out.U64(kHeaderSize + section.bytes.size());
  // Fills the header with zeros up to the offset just written for the first section.
  out.bytes.resize(kHeaderSize);
  out.Append(section.bytes);
  WriteIndex(*this, out);
  return ReplaceFile(path, out.bytes);
}

}  // namespace drevo::mxf
