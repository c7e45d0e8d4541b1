/*
 * Reads fixed-size little-endian entries that lie behind a head of variable length. Open finds
 * where they begin, and all later positions are reckoned from there. FindKeyEntry first bisects by
 * decoding time, then walks back in blocks to a key packet.
 */
#include "reader/sources/growing/packet_index_file.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "core/text/paths.h"

namespace drevo {
namespace {

constexpr uint32_t kMagic = MakeFourcc("MIDX");
constexpr uint32_t kKeyBit = 0x8000'0000;
constexpr int64_t kBlockEntries = 256;

IndexEntry ReadEntry(LittleEndianReader& reader) {
  IndexEntry entry{reader.U64(), reader.I64(), reader.I64(), reader.I32(), reader.I32(), reader.I16(), reader.I16()};
  // The top bit marks a key packet and the other 31 hold the duration: 0x80000005 is a key packet
  // of duration 5.
  const uint32_t word = reader.U32();
  entry.duration = word & ~kKeyBit;
  entry.isKey = word & kKeyBit;
  return entry;
}

}  // namespace

std::u16string HeaderPathOf(std::u16string_view dataPath) {
  const std::u16string_view extension = FindFileExtension(dataPath);
  return std::u16string(dataPath).insert(dataPath.size() - extension.size(), u".hdr");
}

std::u16string IndexPathOf(std::u16string_view dataPath) { return std::u16string(dataPath) + u".idx"; }

HRESULT PacketIndexFile::Open(std::u16string_view path) {
  if (const HRESULT result = file_.Open(path); Failed(result)) return result;
  uint8_t head[8];
  if (Failed(file_.ReadAt(0, head))) return kErrBadIndexFile;
  LittleEndianReader reader(head);
  const uint32_t magic = reader.U32();
  // The word counts the bytes behind the magic, itself included: 4 puts the first entry at byte 8,
  // the earliest place accepted below.
  firstEntry_ = int64_t{reader.U32()} + sizeof magic;
  return magic == kMagic && firstEntry_ >= std::ssize(head) && firstEntry_ <= INT32_MAX ? S_OK : kErrBadIndexFile;
}

int64_t PacketIndexFile::Count() const {
  // The division drops an entry that is only partly there: 100 bytes with the first entry at 8
  // give 92 / 40 = 2.
  return std::max<int64_t>(file_.Size().value_or(0) - firstEntry_, 0) / int64_t{IndexEntry::kBytes};
}

std::vector<IndexEntry> PacketIndexFile::Read(int64_t first, size_t count) const {
  std::vector<uint8_t> bytes(count * IndexEntry::kBytes);
  size_t bytesRead = 0;
  // The result is not looked at, since bytesRead decides: a read across the end of the file gives
  // fewer entries, down to none.
  file_.ReadAt(firstEntry_ + first * int64_t{IndexEntry::kBytes}, bytes, &bytesRead);

  std::vector<IndexEntry> entries;
  LittleEndianReader reader({bytes.data(), bytesRead});
  while (reader.Remaining() >= IndexEntry::kBytes) entries.push_back(ReadEntry(reader));
  return entries;
}

std::optional<IndexEntry> PacketIndexFile::At(int64_t index) const {
  const std::vector<IndexEntry> entries = Read(index, 1);
  return entries.empty() ? std::nullopt : std::optional(entries.front());
}

int64_t PacketIndexFile::FindKeyEntry(int stream, int64_t time, int64_t end) const {
  // No picture shows before it is decoded, so the key is found by walking back from the last one decoded in time.
  for (end = EndOfDecodedBy(stream, time, end); end > 0; end -= kBlockEntries) {
    const int64_t first = std::max<int64_t>(end - kBlockEntries, 0);
    const std::vector<IndexEntry> block = Read(first, end - first);
    for (int64_t i = std::ssize(block) - 1; i >= 0; --i) {
      const IndexEntry& entry = block[i];
      // A packet decoded in time may still show later, so its pts is checked too.
      if (entry.stream == stream && (entry.isKey || entry.groupPosition == 1) && entry.pts <= time) return first + i;
    }
  }
  return 0;
}

// Relies on the dts of a stream not falling from entry to entry. With the stream at entries 0 and
// 3, dts 0 and 40, a time of 20 and an end of 5, `high` goes to 2 and then 1, `low` to 1, and the
// answer is 1. An `end` of zero or less gives 0.
int64_t PacketIndexFile::EndOfDecodedBy(int stream, int64_t time, int64_t end) const {
  const auto isOfStream = [stream](const IndexEntry& entry) { return entry.stream == stream; };
  int64_t low = 0;
  for (int64_t high = end; low < high;) {
    // The first entry of the stream from the middle on decides for all before it.
    const int64_t middle = low + (high - low) / 2;
    // Stays empty also where the stream has no entry from the middle to `high`; either way the
    // search goes on before the middle.
    std::optional<int64_t> inTime;
    for (int64_t first = middle; first < high; first += kBlockEntries) {
      const std::vector<IndexEntry> block = Read(first, std::min(kBlockEntries, high - first));
      const auto found = std::ranges::find_if(block, isOfStream);
      if (found == block.end()) continue;
      if (found->dts <= time) inTime = first + (found - block.begin());
      break;
    }
    (inTime ? low : high) = inTime ? *inTime + 1 : middle;
  }
  return low;
}

}  // namespace drevo
