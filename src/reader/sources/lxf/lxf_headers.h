// The headers of an LXF file. Every packet has its own; the first packet's data describes the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "media/ffmpeg/api.h"

namespace drevo {

inline constexpr uint8_t kLxfIdent[8] = {'L', 'E', 'I', 'T', 'C', 'H', 0, 0};
/// The ident, the version and the size of the whole header.
inline constexpr size_t kLxfHeaderStart = 16;
inline constexpr size_t kLxfMaxHeader = 256;
inline constexpr size_t kLxfFileHeader = 120;
inline constexpr int kLxfSampleRate = 48000;

/// The VBI data, the metadata and the packet's own data follow the header in that order.
struct LxfPacketHeader {
  enum Type : uint32_t { kVideo, kAudio };

  bool IsKeyPicture() const { return type == kVideo && pictureType < 2; }
  bool IsBidirectional() const { return type == kVideo && pictureType == 3; }
  int64_t BytesBehind() const { return int64_t{vbiSize} + metadataSize + dataSize; }

  uint32_t type = kVideo;
  int64_t time = 0;  ///< In frames if `timeInFrames`, else in samples at 48 kHz.
  bool timeInFrames = true;
  AVRational videoTimeBase{0, 1};  ///< Where this header tells it.
  int32_t dataSize = 0;

  uint32_t pictureType = 0;
  int32_t vbiSize = 0;
  int32_t metadataSize = 0;

  /// AV_CODEC_ID_NONE for samples that are not tightly packed PCM of 16, 20, 24 or 32 bits.
  AVCodecID audioCodec = AV_CODEC_ID_NONE;
  int32_t sampleBits = 0;
  int32_t trackSize = 0;  ///< The data is the tracks, one after the other.

  int32_t extendedSize = 0;  ///< What follows the data of the first packet.
};

/// The size of the header that begins with `start`; nothing when it is impossible.
std::optional<size_t> LxfHeaderSize(std::span<const uint8_t, kLxfHeaderStart> start);

/// Nothing when a size in it is impossible. A wrong checksum is overlooked.
std::optional<LxfPacketHeader> LxfParsePacketHeader(std::span<const uint8_t> header);

struct LxfFileHeader {
  int64_t frames = 0;
  uint32_t codecTag = 0;
  AVCodecID codec = AV_CODEC_ID_NONE;
  int64_t videoBitRate = 0;
  int channels = 0;
};

LxfFileHeader LxfParseFileHeader(std::span<const uint8_t, kLxfFileHeader> data);

}  // namespace drevo
