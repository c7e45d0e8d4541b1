// One opened MXF file (SMPTE 377).
#pragma once

#include <memory>
#include <mutex>

#include "mxf/file/essence_reader.h"
#include "mxf/file/scan_limit.h"
#include "mxf/file/wrapping.h"

namespace drevo::mxf {

struct OpenOptions {
  uint32_t fileFlags = 0;  ///< See `CFileReader::Open`.
  ScanLimit limit;
  /// Keep what a long search has found in a side index file, and use such a file.
  bool useSideFile = false;
  std::u16string sideFileFolder;
};

/// What the index says about the pictures.
enum class CodingOrder {
  kIntra,
  kLongGop,
  kUnknown,  ///< The file has no index.
};

/// Opened once, on one thread. After that any thread may read.
class CMXFFile {
 public:
  /// S_FALSE for a file whose essence lies in the files that its tracks name; it has nothing to read.
  /// kErrNotSupported for what is not MXF, or has an operational pattern or only essence that we do not read.
  HRESULT Open(std::u16string_view path, const OpenOptions& options = {});
  /// Whether the open got as far as a partition pack.
  bool IsMxf() const { return !partitions_.empty(); }
  /// As it was at the open, run-in included.
  int64_t FileSize() const { return reader_.Size() + reader_.RunIn(); }
  /// Gives each cryptographic context the key of the same position. E_FAIL when there are too few.
  HRESULT SetupDecryptionKeys(std::span<const AesKey> keys);

  const HeaderMetadata& Metadata() const { return metadata_; }
  const std::vector<TrackRecord>& Tracks() const { return tracks_; }
  /// Known only for a clip-wrapped file.
  Producer GetProducer() const { return producer_; }
  Rational EditRate() const { return essence_->EditRate(); }
  int64_t EditUnitCount() const { return essence_->Duration(); }
  CodingOrder GetCodingOrder() const;

  /// Gives the empty `packet` the element of one of our tracks, or the `skip`-th behind it.
  HRESULT ReadElement(const TrackRecord& track, int64_t unit, size_t skip, AVPacket& packet);
  int64_t GetKeyFrameOffset(int64_t unit);
  int64_t GetTemporalOffset(int64_t unit);

 private:
  HRESULT ReadHeaderPartition();
  HRESULT ReadHeaderMetadata(const CPartition& header);
  HRESULT OpenEssence(const CPartition& header, std::u16string_view path, const OpenOptions& options);
  bool LoadSideFile(std::u16string_view path);
  /// What the index and the first KLV of the essence show of its wrapping.
  EssenceLayout ObserveLayout();
  void IndexDVWrappedByClip(const UL& container);
  HRESULT OpenClipWrapped(const UL& container);
  HRESULT OpenFrameWrapped(const ScanLimit& limit, const KlvHeaderMemo& scanned);

  HeaderMetadata metadata_;
  std::vector<TrackRecord> tracks_;
  Producer producer_ = Producer::kUnknown;
  std::vector<CCryptoContext> contexts_;
  std::vector<CPartition> partitions_;
  Body body_;

  /// Guards the members below, all of which change with reading.
  std::mutex lock_;
  CFileReader reader_;
  CIndexTable index_{reader_};
  std::unique_ptr<EssenceReader> essence_;
};

}  // namespace drevo::mxf
