#include "reader/tracks/matroska_sound_counts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/vorbis_parser.h>
}

#include "core/byte_reader.h"
#include "media/ffmpeg/api.h"
#include "media/ffmpeg/container.h"
#include "reader/sources/ffmpeg/ebml.h"
#include "reader/tracks/block_grid.h"

namespace drevo {
namespace {

/// Where a block group states how many nanoseconds of the end of its block's decoded sound are dropped.
constexpr uint32_t kDiscardPaddingId = 0x75A2;
/// The segment's information, and in it how many nanoseconds a tick of the stamps lasts.
constexpr uint32_t kInfoId = 0x1549A966;
constexpr uint32_t kTimestampScaleId = 0x2AD7B1;
constexpr int64_t kNanosecondsPerUnit = 1'000'000'000 / kSecond;
/// The longest header of an element, and the first bytes of a block's data: its track, stamp, flags and the packet's
/// first bytes, as many as the longest header of a FLAC frame.
constexpr size_t kLongestHeader = 4 + 8;
constexpr size_t kPacketHead = 16;
constexpr size_t kBlockHead = 8 + 2 + 1 + kPacketHead;
/// How many elements are read between looks at the abort.
constexpr int kElementsBetweenAborts = 4096;

}  // namespace

std::optional<int> OpusPacketSamples(std::span<const uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  const int config = packet[0] >> 3;
  // SILK's frames last 10, 20, 40 or 60 ms, the hybrid's 10 or 20, CELT's 2.5, 5, 10 or 20.
  constexpr int kSilk[] = {480, 960, 1920, 2880};
  constexpr int kHybrid[] = {480, 960};
  constexpr int kCelt[] = {120, 240, 480, 960};
  const int frame = config < 12 ? kSilk[config & 3] : config < 16 ? kHybrid[config & 1] : kCelt[config & 3];
  switch (packet[0] & 3) {
    case 0: return frame;
    case 1:
    case 2: return 2 * frame;
    default:
      if (packet.size() < 2) return std::nullopt;
      return (packet[1] & 0x3F) * frame;
  }
}

std::optional<int> FlacFrameSamples(std::span<const uint8_t> frame) {
  // The sync code and the blocking strategy, the codes of the block's length and of the rate, the channels and depth,
  // and the number of the frame or of its first sample, coded as UTF-8 codes characters; then the length itself where
  // its code says that it follows, in 8 or 16 bits less one.
  constexpr size_t kNumberAt = 4;
  if (frame.size() <= kNumberAt || frame[0] != 0xFF || (frame[1] & 0xFE) != 0xF8) return std::nullopt;
  const int code = frame[2] >> 4;
  constexpr int kShortest = 192;
  constexpr int kOfSixHundred = 576;
  constexpr int kOfTwoHundred = 256;
  if (code == 1) return kShortest;
  if (code >= 2 && code <= 5) return kOfSixHundred << (code - 2);
  if (code >= 8) return kOfTwoHundred << (code - 8);
  if (code != 6 && code != 7) return std::nullopt;
  const int leadingOnes = std::countl_one(frame[kNumberAt]);
  constexpr int kLongestNumber = 7;
  if (leadingOnes == 1 || leadingOnes > kLongestNumber) return std::nullopt;
  const size_t lengthAt = kNumberAt + std::max(leadingOnes, 1);
  const size_t lengthBytes = code == 6 ? 1 : 2;
  if (frame.size() < lengthAt + lengthBytes) return std::nullopt;
  BigEndianReader length(frame.subspan(lengthAt, lengthBytes));
  return static_cast<int>(length.Unsigned(lengthBytes)) + 1;
}

void MatroskaSoundCounts::VorbisParserFree::operator()(AVVorbisParseContext* parser) const {
  av_vorbis_parse_free(&parser);
}

std::optional<MatroskaSoundCounts> MatroskaSoundCounts::Open(std::u16string_view path, int64_t blockAt,
                                                             int64_t startSkip, Coding coding) {
  File file;
  std::array<uint8_t, kLongestHeader> bytes{};
  size_t read = 0;
  if (blockAt < 0 || Failed(file.Open(path))) return std::nullopt;
  file.ReadAt(blockAt, bytes, &read);
  BigEndianReader block(std::span<const uint8_t>(bytes.data(), read));
  const std::optional<uint64_t> track = ebml::ReadVariable(block, 8, false);
  file.ReadAt(0, bytes, &read);
  BigEndianReader header(std::span<const uint8_t>(bytes.data(), read));
  const std::optional<ebml::Element> element = ebml::ReadElementHeader(header);
  if (!track || !element || element->id != ebml::kEbmlId || element->size == ebml::kUnknownSize || coding.rate <= 0)
    return std::nullopt;
  using Kind = Coding::Kind;
  if ((coding.kind == Kind::kOneLength && coding.packetSamples <= 0) ||
      (coding.kind == Kind::kPcm && coding.frameBytes <= 0))
    return std::nullopt;
  MatroskaSoundCounts counts(std::move(file), *track, startSkip, std::move(coding));
  if (counts.coding_.kind == Kind::kVorbis) {
    const auto& headers = counts.coding_.headers;
    counts.vorbis_.reset(av_vorbis_parse_init(headers.data(), static_cast<int>(headers.size())));
    if (!counts.vorbis_) return std::nullopt;
  }
  counts.next_ = static_cast<int64_t>(header.Position() + element->size);
  return counts;
}

double MatroskaSoundCounts::JoinedAt() const {
  return static_cast<double>(run_->first) +
         static_cast<double>(decoded_ - run_->second) * 1e9 / static_cast<double>(coding_.rate);
}

void MatroskaSoundCounts::FollowStamp(int64_t stamp) {
  // The first block starts before the skip that the decoder drops.
  if (!run_) {
    run_.emplace(stamp, -startSkip_);
    return;
  }
  if (std::abs(static_cast<double>(stamp) - JoinedAt()) < static_cast<double>(kSoundJitter * kNanosecondsPerUnit))
    return;
  run_.emplace(stamp, decoded_);
  beyondJump_ = true;
}

std::optional<int> MatroskaSoundCounts::SamplesOf(std::span<const uint8_t> head, uint64_t size) {
  switch (coding_.kind) {
    case Coding::Kind::kOpus: return OpusPacketSamples(head);
    case Coding::Kind::kOneLength: return coding_.packetSamples;
    case Coding::Kind::kFlac: return FlacFrameSamples(head);
    case Coding::Kind::kPcm: return static_cast<int>(std::min<uint64_t>(size / coding_.frameBytes, INT32_MAX));
    case Coding::Kind::kVorbis: {
      // A packet's window overlaps the one before by half of each; the first packet, which has none before it, gives
      // nothing.
      if (head.empty()) return std::nullopt;
      const int samples = av_vorbis_parse_frame(vorbis_.get(), head.data(), static_cast<int>(head.size()));
      if (samples < 0) return std::nullopt;
      return packets_.empty() ? 0 : samples;
    }
  }
  return std::nullopt;
}

bool MatroskaSoundCounts::TakePacket(int64_t position, std::span<const uint8_t> head, uint64_t size) {
  const std::optional<int> samples = SamplesOf(head, size);
  if (!samples) return false;
  std::optional<Time> fromStamp;
  if (beyondJump_) {
    fromStamp = std::llround((JoinedAt() - static_cast<double>(blockStamp_)) / kNanosecondsPerUnit);
  }
  packets_.push_back({position, decoded_, fromStamp});
  const int64_t skipped = packets_.size() == 1 ? startSkip_ : 0;
  decoded_ += std::max<int64_t>(*samples - skipped, 0);
  return true;
}

bool MatroskaSoundCounts::TakeBlock(int64_t position, uint64_t size, std::span<const uint8_t> head,
                                    int64_t discardPadding) {
  BigEndianReader header(head);
  const std::optional<uint64_t> track = ebml::ReadVariable(header, 8, false);
  const int16_t relative = header.I16();
  const uint8_t flags = header.U8();
  if (!track || !header.Ok()) return false;
  if (*track != track_) return true;
  blockStamp_ = (clusterStamp_ + relative) * scale_;
  FollowStamp(blockStamp_);
  const auto lacing = (flags >> 1) & 3;
  if (lacing == 0) {
    if (header.Position() > size) return false;
    const uint64_t packetSize = size - header.Position();
    if (!TakePacket(position, header.Rest().first(std::min<uint64_t>(header.Remaining(), packetSize)), packetSize))
      return false;
  } else {
    // The sizes of the laced packets lead them: Xiph's in runs of bytes, EBML's as the first and then differences,
    // and fixed lacing's as equal shares.
    constexpr uint64_t kLargestBlock = 1 << 22;
    if (size > kLargestBlock) return false;
    std::vector<uint8_t> bytes(size);
    if (file_.ReadAt(position, bytes) != S_OK) return false;
    BigEndianReader block(bytes);
    ebml::ReadVariable(block, 8, false);
    block.Skip(3);
    const int packets = block.U8() + 1;
    std::vector<uint64_t> sizes;
    constexpr int kXiph = 1;
    constexpr int kEbml = 3;
    for (int packet = 0; packet + 1 < packets && block.Ok(); ++packet) {
      if (lacing == kXiph) {
        uint64_t laced = 0;
        for (uint8_t lace = 255; lace == 255 && block.Ok();) laced += lace = block.U8();
        sizes.push_back(laced);
      } else if (lacing == kEbml) {
        const size_t before = block.Position();
        const std::optional<uint64_t> coded = ebml::ReadVariable(block, 8, false);
        if (!coded || *coded == ebml::kUnknownSize) return false;
        if (packet == 0) {
          sizes.push_back(*coded);
          continue;
        }
        const auto length = static_cast<int>(block.Position() - before);
        const int64_t bias = (int64_t{1} << (7 * length - 1)) - 1;
        sizes.push_back(sizes.back() + static_cast<uint64_t>(static_cast<int64_t>(*coded) - bias));
      }
    }
    if (!block.Ok()) return false;
    if (lacing != kXiph && lacing != kEbml) {
      if (block.Remaining() % packets != 0) return false;
      sizes.assign(packets - 1, block.Remaining() / packets);
    }
    for (const uint64_t laced : sizes) {
      const std::span<const uint8_t> packet = block.Bytes(laced);
      if (!block.Ok() || !TakePacket(position, packet, packet.size())) return false;
    }
    if (!TakePacket(position, block.Rest(), block.Rest().size())) return false;
  }
  // FFmpeg drops what the padding states, in nanoseconds, from the end of the block's last packet, counted in
  // samples of the track's rate.
  const int64_t dropped = discardPadding > 0 ? av_rescale_q(discardPadding, {1, 1'000'000'000}, {1, coding_.rate}) : 0;
  decoded_ = std::max(decoded_ - dropped, packets_.back().decoded);
  return true;
}

size_t MatroskaSoundCounts::ReadHead(int64_t at, std::span<uint8_t> to) {
  // Most elements of sound, and of small pictures, are far shorter than the window: one read serves many.
  constexpr size_t kWindow = 16 * 1024;
  const auto within = [&] {
    return windowAt_ >= 0 && at >= windowAt_ && at + static_cast<int64_t>(to.size()) <= windowAt_ + windowBytes_;
  };
  if (!within()) {
    window_.resize(kWindow);
    size_t read = 0;
    file_.ReadAt(at, window_, &read);
    windowAt_ = at;
    windowBytes_ = static_cast<int64_t>(read);
  }
  const int64_t available = std::clamp<int64_t>(windowAt_ + windowBytes_ - at, 0, static_cast<int64_t>(to.size()));
  std::copy_n(window_.begin() + (at - windowAt_), available, to.begin());
  return static_cast<size_t>(available);
}

bool MatroskaSoundCounts::ReadOn() {
  std::array<uint8_t, kLongestHeader + kBlockHead> bytes{};
  size_t read = 0;
  read = ReadHead(next_, bytes);
  BigEndianReader reader(std::span<const uint8_t>(bytes.data(), read));
  const std::optional<ebml::Element> element = ebml::ReadElementHeader(reader);
  if (!element) return false;
  const auto dataAt = next_ + static_cast<int64_t>(reader.Position());
  // The segment, its information and its clusters are walked into, whether they state their size or not; every other
  // element is passed over but the stamps' scale, a cluster's stamp and a block group, which holds one block and what
  // is said of it, its discard padding among that.
  if (element->id == ebml::kSegmentId || element->id == ebml::kClusterId || element->id == kInfoId) {
    next_ = dataAt;
    return true;
  }
  if (element->size == ebml::kUnknownSize) return false;
  const auto end = dataAt + static_cast<int64_t>(element->size);
  if ((element->id == kTimestampScaleId || element->id == ebml::kTimecodeId) && element->size <= 8) {
    // Stamps in nanoseconds stay well within 64 bits.
    constexpr uint64_t kLongestScale = 1'000'000'000;
    constexpr uint64_t kLatestStamp = uint64_t{1} << 61;
    const uint64_t value = reader.Unsigned(element->size);
    if (!reader.Ok()) return false;
    if (element->id == kTimestampScaleId) {
      if (value == 0 || value > kLongestScale) return false;
      scale_ = static_cast<int64_t>(value);
    } else {
      if (value > kLatestStamp / static_cast<uint64_t>(scale_)) return false;
      clusterStamp_ = static_cast<int64_t>(value);
    }
    next_ = end;
    return true;
  }
  if (element->id == ebml::kSimpleBlockId) {
    next_ = end;
    return TakeBlock(dataAt, element->size, reader.Rest().first(std::min<size_t>(reader.Remaining(), element->size)),
                     0);
  }
  if (element->id != ebml::kBlockGroupId) {
    next_ = end;
    return true;
  }
  struct Block {
    int64_t at = 0;
    uint64_t size = 0;
    std::array<uint8_t, kBlockHead> head{};
  };
  std::optional<Block> block;
  int64_t discardPadding = 0;
  for (int64_t at = dataAt; at < end;) {
    std::array<uint8_t, kLongestHeader + kBlockHead> child{};
    read = ReadHead(at, child);
    BigEndianReader part(std::span<const uint8_t>(child.data(), read));
    const std::optional<ebml::Element> header = ebml::ReadElementHeader(part);
    if (!header || header->size == ebml::kUnknownSize || header->size > static_cast<uint64_t>(end - at)) return false;
    const auto partData = at + static_cast<int64_t>(part.Position());
    if (header->id == ebml::kBlockId) {
      block.emplace(Block{partData, header->size});
      std::ranges::copy(part.Rest().first(std::min<size_t>({part.Remaining(), header->size, kBlockHead})),
                        block->head.begin());
    } else if (header->id == kDiscardPaddingId && header->size > 0 && header->size <= 8) {
      const uint64_t value = part.Unsigned(header->size);
      const int shift = 64 - 8 * static_cast<int>(header->size);
      discardPadding = static_cast<int64_t>(value << shift) >> shift;
    }
    at = partData + static_cast<int64_t>(header->size);
  }
  next_ = end;
  return !block || TakeBlock(block->at, block->size,
                             std::span(block->head).first(std::min<uint64_t>(block->size, kBlockHead)), discardPadding);
}

std::optional<MatroskaSoundCounts::Count> MatroskaSoundCounts::CountBefore(int64_t position, int lace,
                                                                           const CEvent& abort) {
  for (int elements = 0;; ++elements) {
    const auto found = std::ranges::lower_bound(packets_, position, {}, &Packet::block);
    // The block's packets are all counted at once.
    if (found != packets_.end() && found->block == position) {
      if (lace < 0 || lace >= packets_.end() - found || (found + lace)->block != position) return std::nullopt;
      const Packet& packet = *(found + lace);
      if (packet.fromStamp && lace > 0) return std::nullopt;
      return Count{packet.decoded, packet.fromStamp};
    }
    if (ended_ || next_ > position) return std::nullopt;
    if (elements % kElementsBetweenAborts == kElementsBetweenAborts - 1 && abort.IsSet()) return std::nullopt;
    if (!ReadOn()) ended_ = true;
  }
}

std::optional<MatroskaSoundPlaces> MatroskaSoundPlaces::Of(std::u16string_view path, const AVFormatContext* context,
                                                           const AVCodecParameters& parameters) {
  if (!ContainerOf(context).Is(Container::kMatroska)) return std::nullopt;
  std::optional<MatroskaSoundCounts::Coding> coding = MatroskaSoundCounts::CodingOf(parameters);
  if (!coding) return std::nullopt;
  return MatroskaSoundPlaces(path, std::move(*coding));
}

std::optional<MatroskaSoundCounts::Coding> MatroskaSoundCounts::CodingOf(const AVCodecParameters& parameters) {
  using Kind = Coding::Kind;
  constexpr int kOpusRate = 48000;
  if (parameters.sample_rate <= 0) return std::nullopt;
  Coding coding{.rate = parameters.sample_rate};
  const int bits = av_get_bits_per_sample(parameters.codec_id);
  if (parameters.codec_id == AV_CODEC_ID_OPUS) {
    if (parameters.sample_rate != kOpusRate) return std::nullopt;
    coding.kind = Kind::kOpus;
  } else if (parameters.codec_id == AV_CODEC_ID_FLAC) {
    coding.kind = Kind::kFlac;
  } else if (parameters.codec_id == AV_CODEC_ID_VORBIS) {
    if (!parameters.extradata || parameters.extradata_size <= 0) return std::nullopt;
    coding.kind = Kind::kVorbis;
    coding.headers.assign(parameters.extradata, parameters.extradata + parameters.extradata_size);
  } else if (bits > 0) {
    // PCM, whose packets need not be of one length; a sample of coded PCM (ADPCM) is no whole number of bytes.
    constexpr int kByte = 8;
    if (bits % kByte != 0 || parameters.ch_layout.nb_channels <= 0) return std::nullopt;
    coding.kind = Kind::kPcm;
    coding.frameBytes = bits / kByte * parameters.ch_layout.nb_channels;
  } else if (parameters.frame_size > 0) {
    coding.kind = Kind::kOneLength;
    coding.packetSamples = parameters.frame_size;
  } else {
    return std::nullopt;
  }
  return coding;
}

std::optional<Time> MatroskaSoundPlaces::Place(const BlockGrid& grid, Time stamp, int64_t position,
                                               const CEvent& abort) {
  if (stamp == kNoTime || position < 0) return std::nullopt;
  lace_ = {position, lace_.first == position ? lace_.second + 1 : 0};
  if (!std::exchange(opened_, true)) {
    // The decoder drops the pre-skip: what lies between where the first block starts and its first sample kept.
    const auto skip = std::llround((static_cast<double>(grid.keptStart) - grid.firstStart) * grid.sampleRate / kSecond);
    counts_ = MatroskaSoundCounts::Open(path_, position, skip, coding_);
  }
  if (!counts_) return std::nullopt;
  const std::optional<MatroskaSoundCounts::Count> count = counts_->CountBefore(position, lace_.second, abort);
  if (!count) return std::nullopt;
  if (count->fromStamp) return stamp + *count->fromStamp;
  // Before any jump only Opus and FLAC, whose blocks vary in length, need the counts; the grid places the others.
  // Where the stamps have moved away from the count nonetheless, decoding from the start puts the block where its
  // stamp does.
  using Kind = MatroskaSoundCounts::Coding::Kind;
  if (coding_.kind != Kind::kOpus && coding_.kind != Kind::kFlac) return std::nullopt;
  const Time counted = grid.keptStart + av_rescale(count->samples, kSecond, coding_.rate);
  return std::abs(counted - stamp) < kSoundJitter ? std::optional(counted) : std::nullopt;
}

}  // namespace drevo
