/*
 * Rewrites what a container stores into one continuous byte stream.
 * `CreatePacketConstructorForFormat` picks the class by codec and, for H.264 and HEVC, by the form
 * of the header. The header has to go in before the packets, because a length-prefixed stream
 * learns the size of its prefixes from it. Output is appended to the receiver, and nothing here
 * resets that.
 */
#include "decoders/bitstream/packet_constructor.h"

#include <algorithm>
#include <cstdlib>

#include "core/byte_reader.h"
#include "media/ffmpeg/stream_format.h"

namespace drevo {
namespace {

/// A unit ends only where the next begins, so a start code after each packet keeps a parser from holding it back.
class MAnnexBPacketConstructor final : public MPacketConstructor {
 public:
  std::string_view GetName() const override { return "AnnexB"; }

  HRESULT SetHeader(ByteSpan header, MPacketDataReceiver& receiver, bool terminate) override {
    receiver.Write(header);
    // A header that ends on 00 00 01 has already closed its last unit; another start code would
    // only add an empty one.
    if (terminate && header.size() >= sizeof kStartCode && !BeginsWithStartCode(header.last(sizeof kShortStartCode))) {
      receiver.Write(kStartCode);
    }
    return S_OK;
  }

  HRESULT Convert(ByteSpan packet, MPacketDataReceiver& receiver) override {
    receiver.Write(packet);
    receiver.Write(kStartCode);
    return S_OK;
  }
};

/// Length-prefixed H.264 and HEVC, which differ only in their header record.
class MAVCCPacketConstructor final : public MPacketConstructor {
 public:
  using ParseRecord = std::optional<NalConfiguration> (*)(ByteSpan);
  explicit MAVCCPacketConstructor(ParseRecord parse) : parse_(parse) {}

  std::string_view GetName() const override { return "AVCC"; }

  HRESULT SetHeader(ByteSpan header, MPacketDataReceiver& receiver, bool terminate) override {
    const std::optional<NalConfiguration> configuration = parse_(header);
    // Parsing comes before the first write, so a damaged record leaves the receiver and the prefix
    // size as they were.
    if (!configuration) return E_UNEXPECTED;
    lengthSize_ = configuration->lengthSize;
    for (const ByteSpan unit : configuration->parameterSets) WriteUnit(unit, receiver);
    // An avcC record that counts 0 picture parameter sets, say, is no complete header, so no start
    // code closes it.
    if (terminate && configuration->hasEveryKind) receiver.Write(kStartCode);
    return S_OK;
  }

  HRESULT Convert(ByteSpan packet, MPacketDataReceiver& receiver) override {
    if (packet.empty()) return E_INVALIDARG;
    for (BigEndianReader reader(packet); !reader.AtEnd();) {
      // At least one byte must follow the prefix: with prefixes of 4, a tail of 4 bytes is refused
      // even if it states a length of 0.
      if (reader.Remaining() <= lengthSize_) return E_UNEXPECTED;
      const ByteSpan unit = reader.Bytes(reader.Unsigned(lengthSize_));
      if (!reader.Ok()) return E_UNEXPECTED;
      WriteUnit(unit, receiver);
    }
    return S_OK;
  }

 private:
  // The start code has four bytes whatever the prefix had: with prefixes of 2, 00 02 65 88 becomes
  // 00 00 00 01 65 88, so the output can outgrow the packet.
  static void WriteUnit(ByteSpan unit, MPacketDataReceiver& receiver) {
    receiver.Write(kStartCode);
    receiver.Write(unit);
  }

  const ParseRecord parse_;
  size_t lengthSize_ = 4;
};

/// VC-1 gets start codes. Its forerunners have none, and are framed by little-endian sizes instead.
class MVC1PacketConstructor final : public MPacketConstructor {
 public:
  explicit MVC1PacketConstructor(const AVCodecParameters& stream)
      : hasStartCodes_(stream.codec_id == AV_CODEC_ID_VC1), width_(stream.width), height_(std::abs(stream.height)) {}

  std::string_view GetName() const override { return "VC1"; }

  HRESULT SetHeader(ByteSpan header, MPacketDataReceiver& receiver, bool terminate) override {
    constexpr uint32_t kSequenceLayer = 0xC5000000;
    if (hasStartCodes_) return MPacketConstructor::SetHeader(header, receiver, terminate);
    WriteWords({kSequenceLayer, static_cast<uint32_t>(header.size())}, receiver);
    receiver.Write(header);
    WriteWords({height_, width_}, receiver);
    if (terminate) WriteWords({0}, receiver);
    return S_OK;
  }

  HRESULT Convert(ByteSpan packet, MPacketDataReceiver& receiver) override {
    constexpr uint8_t kFrameStartCode[] = {0, 0, 1, 0x0D};
    if (packet.empty()) return E_INVALIDARG;
    if (!hasStartCodes_) {
      // A packet of 1000 bytes gets E8 03 00 00 00 00 00 00 in front: its size, then a zero word.
      WriteWords({static_cast<uint32_t>(packet.size()), 0}, receiver);
    } else if (!IsVc1StartCode(BigEndianReader(packet).U32())) {
      // A packet that begins 00 00 01 0D reads as 0x10D and stays as it is; one without such a
      // code gets it here.
      receiver.Write(kFrameStartCode);
    }
    receiver.Write(packet);
    return S_OK;
  }

 private:
  static bool IsVc1StartCode(uint32_t code) {
    return (code >= 0x10A && code <= 0x10F) || (code >= 0x11B && code <= 0x11F);
  }

  // The words go out as they lie in memory, hence the check of the byte order. Their list is
  // temporary, so a receiver has to copy the bytes.
  static void WriteWords(std::initializer_list<uint32_t> words, MPacketDataReceiver& receiver) {
    static_assert(std::endian::native == std::endian::little);
    receiver.Write({reinterpret_cast<const uint8_t*>(words.begin()), words.size() * sizeof(uint32_t)});
  }

  const bool hasStartCodes_;
  const uint32_t width_;
  const uint32_t height_;
};

// Needs at least three bytes; the caller has made sure of four.
PacketConstructorPtr ConstructorForH264(ByteSpan header) {
  // In an avcC record the lowest bit of the third byte is reserved, and clear.
  if (BeginsWithStartCode(header) || (header[2] & 1)) return std::make_unique<MAnnexBPacketConstructor>();
  return std::make_unique<MAVCCPacketConstructor>(ParseAvcC);
}

}  // namespace

HRESULT MPacketConstructor::SetHeader(ByteSpan header, MPacketDataReceiver& receiver, bool) {
  receiver.Write(header);
  return S_OK;
}

HRESULT MPacketConstructor::Convert(ByteSpan packet, MPacketDataReceiver& receiver) {
  if (packet.empty()) return E_INVALIDARG;
  receiver.Write(packet);
  return S_OK;
}

HRESULT CreatePacketConstructorForFormat(const AVCodecParameters& stream, PacketConstructorPtr& constructor) {
  const ByteSpan header = ExtradataOf(stream);
  switch (stream.codec_id) {
    case AV_CODEC_ID_H264:
      if (header.size() < sizeof kStartCode) return E_INVALIDARG;
      constructor = ConstructorForH264(header);
      return S_OK;
    case AV_CODEC_ID_VC1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_WMV3:
      if (header.empty()) return E_INVALIDARG;
      constructor = std::make_unique<MVC1PacketConstructor>(stream);
      return S_OK;
    case AV_CODEC_ID_HEVC:
      // A header that is neither empty nor begins with a start code is taken for an hvcC record.
      // Other HEVC streams pass through unchanged.
      if (!header.empty() && !BeginsWithStartCode(header)) {
        constructor = std::make_unique<MAVCCPacketConstructor>(ParseHvcC);
        return S_OK;
      }
      [[fallthrough]];
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_VP9: constructor = std::make_unique<MPacketConstructor>(); return S_OK;
    default: return E_FAIL;
  }
}

}  // namespace drevo
