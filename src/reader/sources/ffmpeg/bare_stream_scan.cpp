#include "reader/sources/ffmpeg/bare_stream_scan.h"

#include <algorithm>
#include <memory>
#include <span>

#include "decoders/h264/h264_bit_reader.h"
#include "decoders/h264/parameter_sets.h"
#include "platform/os/file.h"

namespace drevo {
namespace {

/// Read at a time: large enough that the calls cost nothing beside the search, small enough that the pages of the
/// buffer, which a short read faults in afresh, cost nothing beside the copy.
constexpr int64_t kReadBytes = 1 << 20;

namespace h264_unit {
constexpr uint32_t kSlice = 1;
constexpr uint32_t kIdrSlice = 5;
constexpr uint32_t kSei = 6;
constexpr uint32_t kSequenceSet = 7;
constexpr uint32_t kPictureSet = 8;
constexpr uint32_t kDelimiter = 9;
constexpr uint32_t kPrefix = 14;
constexpr uint32_t kSubsetSequenceSet = 15;
}  // namespace h264_unit

namespace hevc_unit {
constexpr uint32_t kRadlN = 6;
constexpr uint32_t kRadlR = 7;
constexpr uint32_t kRaslN = 8;
constexpr uint32_t kRaslR = 9;
constexpr uint32_t kBlaWithLeading = 16;
constexpr uint32_t kBlaNoLeading = 18;
constexpr uint32_t kIdrNoLeading = 20;
constexpr uint32_t kCra = 21;
constexpr uint32_t kLastVcl = 31;
constexpr uint32_t kVideoSet = 32;
constexpr uint32_t kSequenceSet = 33;
constexpr uint32_t kPictureSet = 34;
constexpr uint32_t kDelimiter = 35;
constexpr uint32_t kEndOfSequence = 36;
constexpr uint32_t kPrefixSei = 39;
}  // namespace hevc_unit

/// Whether an SEI unit's payload, after its header byte, holds a recovery point.
bool HoldsRecoveryPoint(ByteSpan payload) {
  constexpr uint32_t kRecoveryPoint = 6;
  const std::vector<uint8_t> bytes = RemoveEmulationPrevention(payload);
  // Each message: its type and its size, each as bytes of 255 and a last one below, then its payload.
  for (size_t at = 0; at < bytes.size() && bytes[at] != 0x80;) {
    const auto readNumber = [&] {
      uint32_t value = 0;
      while (at < bytes.size() && bytes[at] == 0xff) value += bytes[at++];
      return at < bytes.size() ? value + bytes[at++] : UINT32_MAX;
    };
    const uint32_t type = readNumber();
    const uint32_t size = readNumber();
    if (type == kRecoveryPoint) return true;
    if (size == UINT32_MAX || size > bytes.size() - at) return false;
    at += size;
  }
  return false;
}

bool IsHevcRandomAccess(uint32_t type) { return type >= hevc_unit::kBlaWithLeading && type <= hevc_unit::kCra; }
/// Types 10 to 15 and 22 to 31 are reserved, and a decoder passes over them.
bool IsHevcPicture(uint32_t type) { return type <= hevc_unit::kRaslR || IsHevcRandomAccess(type); }

}  // namespace

void BarePictureCounter::Unit(ByteSpan head, int64_t position) {
  if (coding_ == BareCoding::kH264) {
    H264Unit(head, position);
  } else {
    HevcUnit(head, position);
  }
}

void BarePictureCounter::BeginPicture(int64_t position, bool isSeekPoint) {
  const int64_t start = prefixStart_.value_or(position);
  EndAccessUnitPrefix();
  if (isSeekPoint) seekPoints_.push_back({start, pictures_});
  ++pictures_;
}

void BarePictureCounter::H264Unit(ByteSpan head, int64_t position) {
  if (head.empty() || head[0] & 0x80) return;
  const uint32_t type = head[0] & 0x1f;
  switch (type) {
    case h264_unit::kSei:
      if (!prefixStart_) prefixStart_ = position;
      if (!recovered_ && HoldsRecoveryPoint(head.subspan(1))) recoversNext_ = true;
      return;
    case h264_unit::kDelimiter:
    case h264_unit::kPrefix:
    case h264_unit::kSubsetSequenceSet:
      if (!prefixStart_) prefixStart_ = position;
      return;
    case h264_unit::kSequenceSet: {
      if (!prefixStart_) prefixStart_ = position;
      const std::vector<uint8_t> payload = RemoveEmulationPrevention(head.subspan(1));
      if (const std::optional<h264::SpsRecord> sps = h264::ParseSeqParamSet(payload)) {
        SpsFacts& facts = sequences_[sps->id];
        facts = {sps->log2MaxFrameNumMinus4 + 4, sps->frameMbsOnly, sps->separateColourPlane, std::nullopt};
        if (sps->picOrderCntType == 0) facts.log2MaxOrderLsb = sps->log2MaxPicOrderCntLsbMinus4 + 4;
      }
      return;
    }
    case h264_unit::kPictureSet: {
      if (!prefixStart_) prefixStart_ = position;
      const std::vector<uint8_t> payload = RemoveEmulationPrevention(head.subspan(1));
      h264::H264BitReader reader(payload);
      const uint32_t id = reader.ReadUE(h264::kMostPpsId);
      const uint32_t sequence = reader.ReadUE();
      if (reader.Ok()) pictureSets_[id] = sequence;
      return;
    }
    case h264_unit::kSlice:
    case h264_unit::kIdrSlice: break;
    default: return;
  }
  // first_mb_in_slice is coded as ue(v): 0 is the one bit 1. The header byte is never 0, so no emulation prevention
  // can come before that bit.
  if (head.size() < 2 || !(head[1] & 0x80)) return;
  const std::vector<uint8_t> payload = RemoveEmulationPrevention(head.subspan(1));
  h264::H264BitReader reader(payload);
  reader.ReadUE();  // first_mb_in_slice
  reader.ReadUE();  // slice_type
  const uint32_t pictureSet = reader.ReadUE(h264::kMostPpsId);
  const auto sequenceId = pictureSets_.find(pictureSet);
  const auto sequence = sequenceId == pictureSets_.end() ? sequences_.end() : sequences_.find(sequenceId->second);
  // Without its parameter sets a decoder drops the slice.
  if (!reader.Ok() || sequence == sequences_.end()) return;
  const SpsFacts& facts = sequence->second;
  // Each colour plane coded on its own has slices of its own from the first macroblock on.
  if (facts.separateColourPlane && reader.ReadBits(2) != 0) return;
  const uint32_t frameNum = reader.ReadBits(facts.log2MaxFrameNum);
  const bool isField = !facts.frameMbsOnly && reader.ReadBit();
  const bool bottom = isField && reader.ReadBit();
  const bool idr = type == h264_unit::kIdrSlice;
  if (idr) reader.ReadUE();  // idr_pic_id
  const std::optional<uint32_t> orderLsb =
      facts.log2MaxOrderLsb ? std::optional(reader.ReadBits(*facts.log2MaxOrderLsb)) : std::nullopt;
  if (!reader.Ok()) return;
  // A decoder shows nothing before the first instant refresh or recovery point, nor, where it starts at a recovery
  // point, the pictures that show before that.
  if (!recovered_ && (idr || recoversNext_)) {
    recovered_ = true;
    if (!idr && orderLsb) recoveryStart_ = RecoveryStart{*orderLsb, 1u << *facts.log2MaxOrderLsb};
  } else if (recoveryStart_ && orderLsb && !idr) {
    const uint32_t ahead = (*orderLsb - recoveryStart_->orderLsb) & (recoveryStart_->maxOrderLsb - 1);
    if (ahead >= recoveryStart_->maxOrderLsb / 2) {
      EndAccessUnitPrefix();
      return;
    }
    if (ahead > 0 && (head[0] & 0x60)) recoveryStart_.reset();
  } else if (idr) {
    recoveryStart_.reset();
  }
  recoversNext_ = false;
  if (!recovered_) {
    EndAccessUnitPrefix();
    return;
  }
  if (!isField) {
    unpairedField_.reset();
  } else if (unpairedField_ && unpairedField_->bottom != bottom && unpairedField_->frameNum == frameNum) {
    // The second field of a pair is decoded into the frame of the first.
    unpairedField_.reset();
    EndAccessUnitPrefix();
    return;
  } else {
    unpairedField_ = Field{bottom, frameNum};
  }
  BeginPicture(position, type == h264_unit::kIdrSlice);
}

void BarePictureCounter::HevcUnit(ByteSpan head, int64_t position) {
  if (head.size() < 3 || head[0] & 0x80) return;
  const uint32_t type = head[0] >> 1 & 0x3f;
  const uint32_t layer = (head[0] & 1) << 5 | head[1] >> 3;
  if (layer != 0) return;
  switch (type) {
    case hevc_unit::kVideoSet:
    case hevc_unit::kSequenceSet:
    case hevc_unit::kPictureSet:
    case hevc_unit::kDelimiter:
    case hevc_unit::kPrefixSei:
      if (!prefixStart_) prefixStart_ = position;
      return;
    case hevc_unit::kEndOfSequence: afterEndOfSequence_ = true; return;
    default: break;
  }
  // first_slice_segment_in_pic_flag is the first bit after the two bytes of the header, whose second is never 0.
  if (type > hevc_unit::kLastVcl || !IsHevcPicture(type) || !(head[2] & 0x80)) return;
  const bool isRasl = type == hevc_unit::kRaslN || type == hevc_unit::kRaslR;
  const bool isRadl = type == hevc_unit::kRadlN || type == hevc_unit::kRadlR;
  if (IsHevcRandomAccess(type)) {
    SettleCandidate();
    // A decoder that starts at the stream's first random access point, a broken link, or a clean one after the end
    // of a sequence cannot decode the RASL pictures that lead it, and skips them.
    skipsLeading_ = !seenRandomAccess_ || type <= hevc_unit::kBlaNoLeading || afterEndOfSequence_;
    seenRandomAccess_ = true;
    afterEndOfSequence_ = false;
    candidate_ = Candidate{{prefixStart_.value_or(position), pictures_}, false};
    BeginPicture(position, false);
    return;
  }
  if (isRasl && (skipsLeading_ || !seenRandomAccess_)) {
    EndAccessUnitPrefix();
    return;
  }
  if (candidate_ && isRasl) {
    // They show before the point, but one that starts there skips them.
    ++candidate_->point.picture;
  } else if (candidate_ && isRadl) {
    candidate_->hasDecodableLeading = true;
  } else {
    SettleCandidate();
  }
  BeginPicture(position, false);
}

void BarePictureCounter::SettleCandidate() {
  if (candidate_ && !candidate_->hasDecodableLeading) seekPoints_.push_back(candidate_->point);
  candidate_.reset();
}

BareStreamPictures BarePictureCounter::Finish() {
  SettleCandidate();
  return {pictures_, std::move(seekPoints_)};
}

size_t FeedUnits(ByteSpan bytes, int64_t offset, bool atEnd, BarePictureCounter& counter) {
  size_t from = 0;
  while (true) {
    const size_t code = from + FindStartCode(bytes.subspan(from));
    if (code >= bytes.size()) break;
    const size_t unit = code + sizeof kShortStartCode;
    const size_t available = bytes.size() - unit;
    // A four-byte start code begins at its zero byte.
    const size_t begins = code > 0 && bytes[code - 1] == 0 ? code - 1 : code;
    if (!atEnd && available < BarePictureCounter::kHeadBytes) return begins;
    ByteSpan head = bytes.subspan(unit, std::min(available, BarePictureCounter::kHeadBytes));
    head = head.first(FindStartCode(head));
    counter.Unit(head, offset + static_cast<int64_t>(begins));
    from = unit;
  }
  // A start code may straddle the end of the buffer, with its zero in front.
  constexpr size_t kKept = sizeof kStartCode - 1;
  return atEnd ? bytes.size() : std::max(from, bytes.size() - std::min(bytes.size(), kKept));
}

bool ReadInPieces(const File& file, int64_t from, int64_t to, const AbortFlag& abort, const Deadline& giveUp,
                  const PieceConsumer& consume) {
  // The read fills what is used: zeroing the buffer first would touch every page of it twice.
  const auto size = static_cast<size_t>(std::clamp<int64_t>(to - from, 0, kReadBytes));
  const std::unique_ptr<uint8_t[]> storage = std::make_unique_for_overwrite<uint8_t[]>(size);
  const std::span<uint8_t> buffer(storage.get(), size);
  size_t kept = 0;
  int64_t offset = from;  // Of the buffer's first byte in the file.
  while (true) {
    if (abort.IsSet() || giveUp.HasPassed()) return false;
    const auto wanted = static_cast<size_t>(
        std::clamp<int64_t>(to - offset - static_cast<int64_t>(kept), 0, static_cast<int64_t>(buffer.size() - kept)));
    size_t read = 0;
    const HRESULT result =
        wanted ? file.ReadAt(offset + static_cast<int64_t>(kept), buffer.subspan(kept, wanted), &read) : kErrEndOfFile;
    const bool atEnd = result == kErrEndOfFile || read == 0;
    if (Failed(result) && result != kErrEndOfFile) return false;
    const size_t filled = kept + read;
    const size_t used = std::min(consume(buffer.first(filled), offset, atEnd), filled);
    if (atEnd) return true;
    std::copy(buffer.begin() + static_cast<ptrdiff_t>(used), buffer.begin() + static_cast<ptrdiff_t>(filled),
              buffer.begin());
    kept = filled - used;
    offset += static_cast<int64_t>(used);
  }
}

std::optional<BareStreamPictures> CountBarePictures(std::u16string_view path, BareCoding coding, const AbortFlag& abort,
                                                    const Deadline& giveUp) {
  File file;
  if (Failed(file.Open(path, File::Mode::kReadSequential))) return std::nullopt;
  BarePictureCounter counter(coding);
  const auto feed = [&](ByteSpan bytes, int64_t offset, bool atEnd) {
    return FeedUnits(bytes, offset, atEnd, counter);
  };
  if (!ReadInPieces(file, 0, INT64_MAX, abort, giveUp, feed)) return std::nullopt;
  return counter.Finish();
}

}  // namespace drevo
