/*
 * Learns the format of a DV track from its first edit unit. The frame must pass the block ID check
 * and have a known profile before any field of the format is written. The subtype then follows
 * from the mapping in the container label, with the edit rate or the profile deciding where the
 * mapping leaves it open. Size and bit rate come from one byte of the frame, and the aspect ratio
 * from its packs.
 */
#include "decoders/dv/frame_analysis.h"
#include "mxf/essence/describe.h"

namespace drevo::mxf {
namespace {

constexpr size_t kBlockSize = 80;
constexpr size_t kBlocksPerSequence = 150;
constexpr int64_t kSmallest50HzFrameBytes = 144'000;

struct BlockId {
  enum Section { kHeader, kSubcode, kVaux, kAudio, kVideo } section;
  size_t number;
};

/// Behind the six blocks of a sequence's head, each audio block is followed by 15 of video.
constexpr BlockId IdOfBlock(size_t i) {
  if (i == 0) return {BlockId::kHeader, 0};
  if (i < 3) return {BlockId::kSubcode, i - 1};
  if (i < 6) return {BlockId::kVaux, i - 3};
  // The pattern repeats every 16 blocks: 6 is audio 0, 7 to 21 are video 0 to 14, 22 is audio 1.
  // For block 23 the video number is 16 - 16 / 16 = 15, which leaves out the audio block passed on
  // the way.
  if ((i - 6) % 16 == 0) return {BlockId::kAudio, (i - 6) / 16};
  return {BlockId::kVideo, (i - 7) - (i - 7) / 16};
}

/// Whether the blocks of the first channel bear the expected IDs, but for what a worn tape may do to them.
bool CheckDVFrame(ByteView frame) {
  constexpr size_t kBytesPerToleratedError = 1280;
  if (frame.size() < kSmallestDVFrameBytes) return false;
  const size_t sequences = frame[3] & 0x80 ? 12 : 10;
  size_t errors = 0;
  for (size_t i = 0; i < std::min(frame.size() / kBlockSize, sequences * kBlocksPerSequence); ++i) {
    const ByteView id = frame.subspan(i * kBlockSize);
    const BlockId expected = IdOfBlock(i % kBlocksPerSequence);
    // A block can count up to three errors: section, sequence number and block number. A frame of
    // 144,000 bytes may have 112 in all.
    errors += (id[0] >> 5 != expected.section) + (id[1] >> 4 != i / kBlocksPerSequence) + (id[2] != expected.number);
  }
  return errors <= frame.size() / kBytesPerToleratedError;
}

std::string_view SubtypeOf720Lines(Rational rate) {
  constexpr std::pair<Rational, std::string_view> kSubtypes[] = {
      {{24000, 1001}, "dvh2"}, {{24, 1}, "dvh3"}, {{25, 1}, "dvh4"}, {{30000, 1001}, "dvh5"}, {{30, 1}, "dvh6"}};
  for (const auto& [known, subtype] : kSubtypes) {
    if (known == rate) return subtype;
  }
  return "dvh1";
}

/// Empty for a mapping that we do not know.
std::string_view SubtypeOf(const IDataSource& source, DVProfile profile) {
  switch (MappingOf(source.GetTrack().container)) {
    case 0x01:
    case 0x02: return "dvsd";
    case 0x40:
    case 0x41: return "dv25";
    case 0x50:
    case 0x51: return "dv50";
    case 0x60:
    case 0x61: return "dvh1";
    case 0x62:
    case 0x63: return SubtypeOf720Lines(source.GetEditRate());
    // The literals outlive the array, so the view stays valid. DescribeDV has refused an unknown
    // profile by now.
    case 0x7F: return std::array{"", "dvsd", "dv25", "dv50", "dvh1", "dvh1"}[static_cast<size_t>(profile)];
    default: return {};
  }
}

void ReadVideoSourcePack(ByteView frame, EssenceFormat& format) {
  // Byte 451 is byte 51 of block 5, the last VAUX block of the first sequence.
  constexpr size_t kSignalByte = 451;
  const bool is50Hz = frame[kSignalByte] & 0x20;
  const auto set = [&](uint32_t width, uint32_t height, int64_t times25Mbits) {
    const int64_t bits = 8 * times25Mbits * (is50Hz ? kSmallest50HzFrameBytes : kSmallestDVFrameBytes);
    format.width = width;
    format.height = height;
    // Multiplying before dividing keeps the precision. At 50 Hz and a factor of 1 this gives 8 *
    // 144,000 * 25 = 28,800,000 bits a second.
    format.bitRate = is50Hz ? bits * 25 : bits * 30000 / 1001;
  };
  switch (frame[kSignalByte] & 0x1F) {
    case 0x04: return set(720, is50Hz ? 576 : 480, 2);
    case 0x14:
    case 0x15: return set(is50Hz ? 1440 : 1280, 1080, 4);
    case 0x18: return set(960, 720, 4);
    default: return set(720, is50Hz ? 576 : 480, 1);
  }
}

}  // namespace

HRESULT DescribeDV(const IDataSource& source, EssenceFormat& format) {
  const ProbedElement first(source, 0);
  if (Failed(first.Result())) return first.Result();
  const ByteView frame = first.Bytes();
  const DVProfile profile = GetDVFrameProfile(frame);
  if (!CheckDVFrame(frame) || profile == DVProfile::kUnknown) return E_INVALIDARG;

  format.codec = AV_CODEC_ID_DVVIDEO;
  format.subtype = SubtypeOf(source, profile);
  ReadVideoSourcePack(frame, format);
  const Aspect aspect = DVAspectFromPacks(frame);
  format.displayAspect = {static_cast<uint32_t>(aspect.x), static_cast<uint32_t>(aspect.y)};
  return format.subtype.empty() ? E_FAIL : S_OK;
}

}  // namespace drevo::mxf
