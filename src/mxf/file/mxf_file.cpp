#include "mxf/file/mxf_file.h"

#include "decoders/dv/frame_analysis.h"
#include "mxf/file/index_builder.h"
#include "mxf/file/partition_search.h"
#include "mxf/file/side_index.h"
#include "mxf/file/wrapping.h"

namespace drevo::mxf {
namespace {

constexpr int64_t kLongestRunIn = 64 << 10;

/// A side index file pays from this many partitions or index segments on.
constexpr size_t kManyPartitions = 10;

constexpr ULPattern kInternalPatterns[] = {
    "06.0e.2b.34.04.01.01.xx.0d.01.02.01.10.00.00.00",  // OP-Atom
    "06.0e.2b.34.04.01.01.xx.0d.01.02.01.10.02.00.00",  // OP-Atom, several tracks in the material
    "06.0e.2b.34.04.01.01.xx.0d.01.02.01.10.03.00.00",  // OP-Atom, several tracks and clips
    "06.0e.2b.34.04.01.01.xx.0d.01.02.01.01.01.01.00",  // OP1a, one track
    "06.0e.2b.34.04.01.01.xx.0d.01.02.01.01.01.09.00",  // OP1a, several tracks
    "06.0e.2b.34.04.01.01.xx.0d.01.02.01.01.02.09.00",  // OP1b, several tracks
    "06.0e.2b.34.04.01.01.xx.0e.06.02.01.40.01.09.00",  // A private one
};
constexpr ULPattern kExternalPatterns[] = {
    "06.0e.2b.34.04.01.01.xx.0d.01.02.01.01.02.0b.00",  // OP1b
    "06.0e.2b.34.04.01.01.xx.0d.01.02.01.01.02.0f.00",  // OP1b, not a stream
};

bool HasPattern(const CPartition& header, std::span<const ULPattern> patterns) {
  return std::ranges::any_of(patterns, [&](const ULPattern& each) { return each.Matches(header.operationalPattern); });
}

/// Whose headers tell their order. An MPEG-4 group in one edit unit has start codes of the same numbers.
bool HasMpeg2Pictures(std::span<const TrackRecord> tracks) {
  return std::ranges::any_of(tracks, [](const TrackRecord& track) {
    return track.kind == TrackKind::kPicture && track.Essence() == EssenceKind::kMpeg &&
           WrappingOf(track.container) != kGopWrapping;
  });
}

bool IsEncrypted(const CPartition& header) {
  return std::ranges::count(header.essenceContainers, EssenceKind::kEncrypted, ClassifyEssenceContainer) > 0;
}

}  // namespace

HRESULT CMXFFile::Open(std::u16string_view path, const OpenOptions& options) {
  HRESULT result = reader_.Open(path, options.fileFlags);
  // An open reads the headers of partitions, index segments and, where the index falls short, of content packages.
  const CFileReader::ReadAhead ahead(reader_);
  if (Succeeded(result)) result = ReadHeaderPartition();
  if (Failed(result)) return result;

  const CPartition header = partitions_.front();
  if (HasPattern(header, kExternalPatterns)) {
    result = ReadHeaderMetadata(header);
    if (Succeeded(result)) result = LoadPackages(metadata_, tracks_);
    return Failed(result) ? result : S_FALSE;
  }
  if (!HasPattern(header, kInternalPatterns) ||
      std::ranges::none_of(header.essenceContainers, IsSupportedEssenceContainer)) {
    return kErrNotSupported;
  }
  result = ReadHeaderMetadata(header);
  if (Succeeded(result) && IsEncrypted(header)) result = LoadCryptoContexts(metadata_, contexts_);
  if (Succeeded(result)) result = OpenEssence(header, path, options);
  if (Failed(result)) return result;

  for (TrackRecord& track : tracks_) {
    if (track.duration >= 0 && track.editRate.IsRate()) continue;
    track.duration = EditUnitCount();
    track.editRate = EditRate();
  }
  return S_OK;
}

HRESULT CMXFFile::ReadHeaderPartition() {
  const std::optional<int64_t> runIn = FindFirstKey(reader_, 0, kLongestRunIn);
  UL key{};
  if (!runIn || Failed(reader_.Read(*runIn, key)) || !IsPartitionPackKey(key)) return kErrNotSupported;
  reader_.SkipRunIn(*runIn);
  std::vector<uint8_t> bytes;
  return ReadPartitionPack(reader_, 0, kPartitionReadSize, bytes, partitions_.emplace_back());
}

HRESULT CMXFFile::ReadHeaderMetadata(const CPartition& header) {
  std::vector<uint8_t> bytes;
  const HRESULT result = reader_.ReadUpTo(header.HeaderStart(), header.headerByteCount, bytes);
  return Failed(result) || std::ssize(bytes) < header.headerByteCount ? E_FAIL : metadata_.Parse(std::move(bytes));
}

HRESULT CMXFFile::OpenEssence(const CPartition& header, std::u16string_view path, const OpenOptions& options) {
  InternalEssence essence;
  HRESULT result = ReadInternalEssence(metadata_, essence);
  if (Failed(result)) return result;
  tracks_ = std::move(essence.tracks);

  const std::u16string sidePath = CSideIndexFile::PathFor(path, options.sideFileFolder);
  const bool remembered = options.useSideFile && LoadSideFile(sidePath);
  KlvHeaderMemo scanned;
  if (!remembered) {
    std::vector<CPartition> found;
    result = FindPartitions(reader_, header, essence.indexSid, options.limit, found, index_, scanned);
    if (Failed(result) || found.empty()) return Failed(result) ? result : E_FAIL;
    partitions_ = std::move(found);
  }
  body_ = Body(partitions_, essence.bodySid);

  const std::vector<UL>& containers = header.essenceContainers;
  if (containers.size() == 1) IndexDVWrappedByClip(containers.front());
  const bool clipWrapped = containers.size() == 1 && IsWrappedByClip(containers.front(), ObserveLayout());
  result = clipWrapped ? OpenClipWrapped(containers.front()) : OpenFrameWrapped(options.limit, scanned);

  if (Succeeded(result) && options.useSideFile && !remembered &&
      std::max(partitions_.size(), index_.Records().size()) >= kManyPartitions) {
    // An index that was built is not in the file, so there is nothing that records could point at.
    CSideIndexFile side{partitions_, index_.GetSummary()};
    if (!index_.IsBuilt()) side.records = index_.Records();
    side.Write(sidePath);
  }
  return result;
}

bool CMXFFile::LoadSideFile(std::u16string_view path) {
  CRandomIndexPack pack;
  if (pack.Read(reader_) != S_FALSE && pack.offsets.size() <= kManyPartitions) return false;
  std::optional<CSideIndexFile> side = CSideIndexFile::Read(path, reader_.Size());
  if (!side || side->partitions.empty()) return false;
  if (!side->records.empty() && Failed(index_.Restore(side->summary, std::move(side->records)))) return false;
  partitions_ = std::move(side->partitions);
  return true;
}

EssenceLayout CMXFFile::ObserveLayout() {
  EssenceLayout layout;
  const std::optional<Body::Extent> start = body_.Locate(0);
  KlvHeader first;
  if (start && Succeeded(ReadKlvHeader(reader_, start->start, first)) && kEssenceElementKey.Matches(first.key)) {
    layout.firstValueLength = first.length;
  }
  if (index_.Records().empty()) return layout;
  // The duration of a constant bit rate is not counted yet.
  const std::optional<int64_t> second =
      index_.IsConstantBitRate() ? index_.GetEditUnitSize(0) : index_.GetStreamOffset(1);
  if (!second) return layout;
  layout.secondUnitEnd = *second + index_.GetEditUnitSize(1).value_or(0);
  UL key{};
  const std::optional<Body::Extent> place = body_.Locate(*second);
  layout.secondUnitStartsWithKey = place && Succeeded(reader_.Read(place->start, key)) && kSmpteKey.Matches(key);
  return layout;
}

/// FFmpeg's OP-Atom files of DV wrap it by the clip under a label that says by the frame, and keep their index in the
/// footer. Where that is gone, as from a copy cut short, the element's frames, of the size that the first announces,
/// are its edit units: by the frame the element would hold one and a key would follow it.
void CMXFFile::IndexDVWrappedByClip(const UL& container) {
  constexpr int64_t kFrameHeadBytes = 1024;  // The header, subcode and VAUX blocks of the first sequence.
  const Rational editRate = tracks_.empty() ? Rational{} : tracks_.front().editRate;
  if (!index_.Records().empty() || ClassifyEssenceContainer(container) != EssenceKind::kDV || !editRate.IsRate()) {
    return;
  }
  const std::optional<Body::Extent> start = body_.Locate(0);
  KlvHeader element;
  std::vector<uint8_t> head;
  if (!start || Failed(ReadKlvHeader(reader_, start->start, element)) || !kEssenceElementKey.Matches(element.key) ||
      Failed(reader_.ReadUpTo(start->start + element.headerSize, kFrameHeadBytes, head))) {
    return;
  }
  const auto frameBytes = static_cast<int64_t>(GetDVAnnouncedBytes(head));
  UL next{};
  if (frameBytes == 0 || element.length < 2 * frameBytes ||
      (Succeeded(reader_.Read(start->start + element.headerSize + frameBytes, next)) && kSmpteKey.Matches(next))) {
    return;
  }
  index_.SetBuiltConstant(static_cast<uint32_t>(frameBytes), editRate);
}

HRESULT CMXFFile::OpenClipWrapped(const UL& container) {
  std::optional<Rational> soundEditRate;
  if (ClassifyEssenceContainer(container) == EssenceKind::kPcm) {
    soundEditRate = FindMaterialEditRate(metadata_);
    if (!soundEditRate) return E_FAIL;
  }
  if (tracks_.size() == 1) producer_ = FindProducer(metadata_);
  tracks_.resize(1);

  auto reader = std::make_unique<ClipWrappedReader>(reader_, index_);
  const HRESULT result = reader->Open(body_, tracks_.front(), soundEditRate);
  essence_ = std::move(reader);
  return result;
}

HRESULT CMXFFile::OpenFrameWrapped(const ScanLimit& limit, const KlvHeaderMemo& scanned) {
  if (index_.IsConstantBitRate()) index_.CountEditUnits(body_.Size());
  const bool learnsPictureOrder = HasMpeg2Pictures(tracks_);
  HRESULT result = index_.Records().empty() ? BuildIndexFromEssence(reader_, body_, tracks_.front().editRate, limit,
                                                                    learnsPictureOrder, index_, scanned)
                                            : CheckElementLayout(reader_, body_, limit, index_);
  // Without its footer a file was cut short, or is still being written: what its segments index is not what it holds.
  if (Succeeded(result) && !index_.IsBuilt() && !partitions_.back().IsFooter()) {
    result = index_.IsConstantBitRate()
                 ? CountUnitCutShort(reader_, body_, limit, index_)
                 : FollowEssenceBeyondIndex(reader_, body_, limit, learnsPictureOrder, index_, scanned);
  }
  if (Failed(result)) return result;

  auto reader = std::make_unique<FrameWrappedReader>(reader_, body_, index_, contexts_);
  result = reader->Open(tracks_);
  essence_ = std::move(reader);
  return result;
}

HRESULT CMXFFile::SetupDecryptionKeys(std::span<const AesKey> keys) {
  if (contexts_.size() > keys.size()) return E_FAIL;
  for (size_t i = 0; i < contexts_.size(); ++i) contexts_[i].key = keys[i];
  return S_OK;
}

CodingOrder CMXFFile::GetCodingOrder() const {
  if (!index_.KnowsPictureOrder()) return CodingOrder::kUnknown;
  return index_.HasKeyFrames() ? CodingOrder::kLongGop : CodingOrder::kIntra;
}

HRESULT CMXFFile::ReadElement(const TrackRecord& track, int64_t unit, size_t skip, AVPacket& packet) {
  const std::scoped_lock lock(lock_);
  return essence_->Read(track, unit, skip, packet);
}

int64_t CMXFFile::GetKeyFrameOffset(int64_t unit) {
  const std::scoped_lock lock(lock_);
  return index_.GetKeyFrameOffset(unit);
}

int64_t CMXFFile::GetTemporalOffset(int64_t unit) {
  const std::scoped_lock lock(lock_);
  return index_.GetTemporalOffset(unit);
}

}  // namespace drevo::mxf
