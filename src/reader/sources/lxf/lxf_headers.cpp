/*
 * Turns the raw bytes of LXF headers into plain structs. LxfHeaderSize tells from the first 16
 * bytes how long a header is, LxfParsePacketHeader walks the whole of it front to back, and
 * LxfParseFileHeader picks fields at fixed offsets. The Read helpers share one reader, so each
 * must consume its fields in order, skipped words included.
 */
#include "reader/sources/lxf/lxf_headers.h"

#include <bit>

#include "core/byte_reader.h"

namespace drevo {
namespace {

// Leaves room for FFmpeg's padding, so that a size plus the padding still fits an int.
constexpr uint64_t kLargestData = INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE;
/// Version 1 counts in ticks of 1/720000 s.
constexpr int64_t kTicksPerSample = 15;
constexpr int64_t kTicksPerPalFrame = 28800;
constexpr AVRational kPal{1, 25};
constexpr AVRational kNtsc{1001, 30000};

constexpr uint32_t Bits(uint32_t word, int first, int count) { return word >> first & ((1u << count) - 1); }

// A frame of 1001/30000 s is 720000 * 1001 / 30000 = 24024 ticks. Any length not listed, zero
// included, counts as PAL.
AVRational TimeBaseOf(int64_t ticksPerFrame) {
  switch (ticksPerFrame) {
    case 24024: return kNtsc;
    case 12012: return {1001, 60000};
    case 14400: return {1, 50};
    default: return kPal;
  }
}

AVCodecID AudioCodecOf(uint32_t bits) {
  switch (bits) {
    case 16: return AV_CODEC_ID_PCM_S16LE;
    case 20: return AV_CODEC_ID_PCM_LXF;
    case 24: return AV_CODEC_ID_PCM_S24LE;
    case 32: return AV_CODEC_ID_PCM_S32LE;
    default: return AV_CODEC_ID_NONE;
  }
}

AVCodecID VideoCodecOf(uint32_t tag) {
  switch (tag) {
    case 0: return AV_CODEC_ID_MJPEG;
    case 1: return AV_CODEC_ID_MPEG1VIDEO;
    case 2:
    case 3:
    case 9: return AV_CODEC_ID_MPEG2VIDEO;
    case 4:
    case 5:
    case 6: return AV_CODEC_ID_DVVIDEO;
    case 7:
    case 8: return AV_CODEC_ID_RAWVIDEO;
    default: return AV_CODEC_ID_NONE;
  }
}

/// Negative when it cannot be the size of a packet.
int32_t CheckedSize(uint64_t size) { return size <= kLargestData ? static_cast<int32_t>(size) : -1; }

void ReadTime(LittleEndianReader& reader, uint32_t version, LxfPacketHeader& header) {
  // Only version 1 has ticks, in 16 bytes. The others take 8 and count two fields to a frame, so
  // 50 gives frame 25; `timeInFrames` stays true there, for audio too.
  if (version != 1) {
    header.time = reader.U32() / 2;  // From fields.
    reader.Skip(4);
    return;
  }
  const int64_t ticks = reader.I64();
  const int64_t ticksPerFrame = reader.I64();
  header.timeInFrames = header.type == LxfPacketHeader::kVideo;
  // The PAL length stands in for one that is not positive, as zero could not divide. 48048 ticks
  // at 24024 a frame are frame 2.
  header.time = ticks / (!header.timeInFrames ? kTicksPerSample
                         : ticksPerFrame > 0  ? ticksPerFrame
                                              : kTicksPerPalFrame);
  if (header.timeInFrames) header.videoTimeBase = TimeBaseOf(ticksPerFrame);
}

void ReadVideoFields(LittleEndianReader& reader, LxfPacketHeader& header) {
  header.pictureType = Bits(reader.U32(), 22, 2);
  header.dataSize = CheckedSize(reader.U32());
  reader.Skip(4);
  header.vbiSize = CheckedSize(reader.U32());
  reader.Skip(4);
  header.metadataSize = CheckedSize(reader.U32());
}

void ReadAudioFields(LittleEndianReader& reader, uint32_t version, LxfPacketHeader& header) {
  if (version == 0) reader.Skip(8);
  const uint32_t format = reader.U32();
  // Each set bit is a track, so 0b1111 means four. `trackSize` has 64 bits so that the product
  // below cannot wrap before CheckedSize sees it.
  const int tracks = std::popcount(reader.U32());
  const uint64_t trackSize = reader.U32();
  header.sampleBits = static_cast<int32_t>(Bits(format, 6, 6));
  // Two different widths, such as 20 and 24, leave the codec at NONE.
  if (Bits(format, 0, 6) == Bits(format, 6, 6)) header.audioCodec = AudioCodecOf(header.sampleBits);
  header.trackSize = CheckedSize(trackSize);
  header.dataSize = CheckedSize(tracks * trackSize);

  // Version 0 tells its frame rate only by the length of its audio packets: five NTSC frames, or one of PAL.
  constexpr uint64_t kNtscSamples = 8008;
  // A known codec also means that `sampleBits` is not zero, which the division needs. 20020 bytes
  // at 20 bits are 8008 samples, hence NTSC.
  if (version == 0 && header.audioCodec != AV_CODEC_ID_NONE) {
    header.videoTimeBase = trackSize * 8 / header.sampleBits == kNtscSamples ? kNtsc : kPal;
  }
}

void ReadDataFields(LittleEndianReader& reader, LxfPacketHeader& header) {
  const bool extended = reader.U32() == 1;
  header.dataSize = CheckedSize(reader.U32());
  if (extended) header.extendedSize = CheckedSize(reader.U32());
}

}  // namespace

std::optional<size_t> LxfHeaderSize(std::span<const uint8_t, kLxfHeaderStart> start) {
  LittleEndianReader reader(start.subspan(sizeof kLxfIdent));
  const uint32_t least = reader.U32() == 0 ? 60 : 72;
  const uint32_t size = reader.U32();
  // The size must be whole 32-bit words: 74 is refused, 76 passes. The ident is not compared here.
  return size >= least && size <= kLxfMaxHeader && size % 4 == 0 ? std::optional(size) : std::nullopt;
}

std::optional<LxfPacketHeader> LxfParsePacketHeader(std::span<const uint8_t> bytes) {
  LittleEndianReader reader(bytes);
  reader.Skip(sizeof kLxfIdent);
  const uint32_t version = reader.U32();
  reader.Skip(4);
  LxfPacketHeader header;
  header.type = reader.U32();
  reader.Skip(4);
  ReadTime(reader, version, header);
  switch (header.type) {
    case LxfPacketHeader::kVideo: ReadVideoFields(reader, header); break;
    case LxfPacketHeader::kAudio: ReadAudioFields(reader, version, header); break;
    default: ReadDataFields(reader, header);
  }
  // CheckedSize marks a bad size with -1, so the smallest one tells; sizes that this type of
  // packet lacks are still zero.
  const bool sound =
      std::min({header.dataSize, header.vbiSize, header.metadataSize, header.trackSize, header.extendedSize}) >= 0;
  return reader.Ok() && sound ? std::optional(header) : std::nullopt;
}

LxfFileHeader LxfParseFileHeader(std::span<const uint8_t, kLxfFileHeader> data) {
  LittleEndianReader video(data.subspan(32));
  const int64_t frames = video.I64();
  const uint32_t parameters = video.U32();
  const int64_t rateCode = Bits(parameters, 14, 8);
  // Steps of 1 up to code 50, of 5 up to 60 and of 10 beyond: 55 gives 75, 60 gives 100 and 70
  // gives 200.
  const int64_t megabits = rateCode <= 50 ? rateCode : rateCode <= 60 ? 5 * rateCode - 200 : 10 * rateCode - 500;
  const uint32_t diskSegments = LittleEndianReader(data.subspan(116)).U32();
  return {.frames = frames,
          .codecTag = Bits(parameters, 0, 4),
          .codec = VideoCodecOf(Bits(parameters, 0, 4)),
          .videoBitRate = megabits * 1'000'000,
          .channels = 2 << Bits(diskSegments, 4, 2)};
}

}  // namespace drevo
