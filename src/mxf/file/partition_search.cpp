/*
 * Collects the partitions of a file from the last to the first and gathers the wanted index
 * segments in the same pass. Search picks the way to the offsets, and whichever it picks,
 * ReadPartitionAt does the reading, asks the limit and derives where each partition ends from the
 * start of the one behind it. The read buffer is shared between steps, so that a small index is
 * taken from the bytes that came with its pack. FindPartitions finally turns the list into file
 * order, which Body relies on.
 */
#include "mxf/file/partition_search.h"

namespace drevo::mxf {
namespace {

/// How far a scan goes without meeting a partition, and how far from the end of the file it first tries.
constexpr int64_t kScanWindow = 128 << 20;
constexpr int64_t kScanKeyRange = 0x180000;

/// Partitions are read last first, because each names only the one before it.
class PartitionSearch {
 public:
  PartitionSearch(CFileReader& file, uint32_t indexSid, const ScanLimit& limit, std::vector<CPartition>& partitions,
                  CIndexTable& index, KlvHeaderMemo& scanned)
      : file_(file), indexSid_(indexSid), limit_(limit), partitions_(partitions), index_(index), scanned_(scanned) {}

  // The last partition ends where the pack starts, each other one where its successor begins.
  // Offsets 0, 4096 and 90000 with the pack at 95000 are read with the ends 95000, 90000 and 4096.
  HRESULT ReadListed(const CRandomIndexPack& pack) {
    partitions_.clear();
    int64_t end = pack.start;
    for (auto offset = pack.offsets.rbegin(); offset != pack.offsets.rend(); end = *offset++) {
      if (const HRESULT result = ReadPartitionAt(*offset, end); Failed(result)) return result;
    }
    return S_OK;
  }

  // Success means reaching a partition that names itself as the previous one, as the first does at
  // offset 0: 9000, 4000, 0, 0. A link that leads forward breaks the condition offset < end and
  // gives E_FAIL, so circular links cannot loop forever.
  HRESULT WalkPartitions(int64_t last) {
    partitions_.clear();
    for (int64_t offset = last, end = file_.Size(); offset < end;) {
      if (const HRESULT result = ReadPartitionAt(offset, end); Failed(result)) return result;
      end = std::exchange(offset, partitions_.back().previousPartition);
      if (offset == end) return S_OK;
    }
    return E_FAIL;
  }

  HRESULT ScanForPartitions(int64_t start) {
    const std::optional<int64_t> first = FindFirstKey(file_, start, kScanKeyRange);
    if (!first) return E_FAIL;
    std::optional<int64_t> last;
    KlvHeader header;
    // Steps from KLV to KLV. Each partition found renews the window, so the scan gives up only
    // after 128 MiB without one. An unreadable header just ends the loop, and the last partition
    // met before it still counts.
    for (int64_t offset = *first; offset - last.value_or(start) <= kScanWindow; offset += header.TotalSize()) {
      if (const HRESULT result = limit_.Check(); Failed(result)) return result;
      if (Failed(ReadKlvHeader(file_, offset, header))) break;
      scanned_.Remember(offset, header);
      if (IsPartitionPackKey(header.key) && offset + header.TotalSize() <= file_.Size()) last = offset;
    }
    return last ? WalkPartitions(*last) : E_FAIL;
  }

 private:
  HRESULT ReadPartitionAt(int64_t offset, int64_t end) {
    CPartition partition;
    HRESULT result = limit_.Check();
    if (Succeeded(result)) result = ReadPartitionPack(file_, offset, readSize_, bytes_, partition);
    if (Failed(result)) return result;
    // Set only now, because ReadPartitionPack overwrites the whole struct.
    partition.endOffset = end;
    partitions_.push_back(partition);

    if (indexIsComplete_ || indexSid_ == 0 || partition.indexSid != indexSid_ || partition.indexByteCount == 0) {
      return S_OK;
    }
    // Passes the stored element rather than the local copy, since the call may raise its
    // indexByteCount and thereby move EssenceStart.
    result = ReadIndexSegments(partitions_.back());
    // The footer is read first, so when its segments already form a seamless index, those of the
    // earlier partitions are not read at all.
    indexIsComplete_ = partition.IsFooter() && index_.Records().size() >= 2 && index_.IsSeamless();
    return result;
  }

  /// Some writers count fewer bytes than their one segment has; the essence then begins behind the segment.
  HRESULT ReadIndexSegments(CPartition& partition) {
    const int64_t start = partition.IndexStart();
    const int64_t lead = start - partition.thisPartition;
    // If the pack counts 200 bytes but the first segment has 240, the count becomes 240 and the
    // essence starts 40 bytes later. A count that covers more than the first segment stays as it
    // is.
    const int64_t size = partition.indexByteCount = std::max(partition.indexByteCount, FirstSegmentSize(start, lead));
    if (lead + size <= std::ssize(bytes_)) return index_.AddSegments(ByteView(bytes_).subspan(lead, size), start);

    // Body partitions tend to be alike, so the next one comes with its index in one read.
    if (!partition.IsFooter()) readSize_ = std::max(lead + size, kPartitionReadSize);
    // Replaces the pack in bytes_, so whatever needs the old contents must come before this.
    const HRESULT result = file_.ReadUpTo(start, size, bytes_);
    return Failed(result) ? result : index_.AddSegments(bytes_, start);
  }

  /// Of the segment at `start`, which lies `lead` bytes into what was read last; 0 when none starts there.
  int64_t FirstSegmentSize(int64_t start, int64_t lead) {
    std::optional<KlvHeader> first;
    if (lead >= 0 && lead < std::ssize(bytes_)) {
      BigEndianReader rest(ByteView(bytes_).subspan(lead));
      first = ParseKlvHeader(rest);
    }
    if (KlvHeader read; !first && Succeeded(ReadKlvHeader(file_, start, read))) first = read;
    // The cap keeps a damaged length from causing a huge read.
    return first && kIndexSegmentKey.Matches(first->key) ? std::min(first->TotalSize(), kMaxIndexSegmentSize) : 0;
  }

  CFileReader& file_;
  const uint32_t indexSid_;
  const ScanLimit& limit_;
  std::vector<CPartition>& partitions_;
  CIndexTable& index_;
  KlvHeaderMemo& scanned_;

  std::vector<uint8_t> bytes_;
  int64_t readSize_ = kPartitionReadSize;
  /// The footer has repeated all segments.
  bool indexIsComplete_ = false;
};

// S_FALSE alone leads on to the other ways. A damaged pack, or a listed partition that cannot be
// read, ends the search with that failure.
HRESULT Search(PartitionSearch search, CFileReader& file, const CPartition& header) {
  CRandomIndexPack pack;
  if (const HRESULT result = pack.Read(file); result != S_FALSE) {
    return Failed(result) ? result : search.ReadListed(pack);
  }
  if (header.footerPartition != 0 && Succeeded(search.WalkPartitions(header.footerPartition))) return S_OK;
  if (file.Size() > kScanWindow && Succeeded(search.ScanForPartitions(file.Size() - kScanWindow))) return S_OK;
  return search.ScanForPartitions(0);
}

}  // namespace

HRESULT CRandomIndexPack::Read(CFileReader& file) {
  constexpr int64_t kShortest = 44;
  constexpr int64_t kLongest = 65535;
  constexpr size_t kEntrySize = 12;

  std::array<uint8_t, sizeof(uint32_t)> tail{};
  if (file.Size() < kShortest) return S_FALSE;
  if (const HRESULT result = file.Read(file.Size() - std::ssize(tail), tail); Failed(result)) return result;
  // The file's last four bytes give the size of the whole pack, which leads back to its start.
  const int64_t size = BigEndianReader(tail).U32();
  if (size < kShortest || size > std::min(kLongest, file.Size())) return S_FALSE;

  start = file.Size() - size;
  std::vector<uint8_t> bytes;
  if (const HRESULT result = file.ReadUpTo(start, size, bytes); Failed(result)) return result;
  BigEndianReader rest(bytes);
  const std::optional<KlvHeader> header = ParseKlvHeader(rest);
  if (!header || !kRandomIndexPackKey.Matches(header->key)) return S_FALSE;
  // The value is a row of 12-byte entries and the 4-byte size, so the remainder must be 4. Three
  // entries make 40 bytes: 40 % 12 = 4 and 40 / 12 = 3.
  if (header->length % kEntrySize != tail.size() || !rest.Holds(header->length, 1)) return E_FAIL;

  offsets.resize(header->length / kEntrySize);
  for (int64_t& offset : offsets) {
    rest.Skip(sizeof(uint32_t));  // The BodySID.
    offset = rest.I64();
  }
  return S_OK;
}

HRESULT FindPartitions(CFileReader& file, const CPartition& header, uint32_t indexSid, const ScanLimit& limit,
                       std::vector<CPartition>& partitions, CIndexTable& index, KlvHeaderMemo& scanned) {
  const HRESULT result = Search({file, indexSid, limit, partitions, index, scanned}, file, header);
  std::ranges::reverse(partitions);
  return result;
}

}  // namespace drevo::mxf
