#include "reader/sources/ffmpeg/cut_end.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>

#include "media/ffmpeg/container.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/sources/ffmpeg/transport_end.h"

namespace drevo {
namespace {

/// The most of the end of a transport stream that is read again to tell whether its last picture is whole.
constexpr int64_t kLongestTransportTail = 64 << 20;
/// How far before its last picture a transport stream is read to learn how its writer lays out a stream's packets.
constexpr int64_t kTransportWriterProof = 1 << 20;

/// Whether a picture's packet ends with the unit that ends the coded stream: nothing was cut from it.
bool EndsCodedStream(AVCodecID codec, std::span<const uint8_t> bytes) {
  // Zero bytes may follow the last unit.
  while (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
  // The start code and the unit's header, which is all that such a unit holds.
  const auto endsWithUnit = [bytes](size_t headerBytes) -> std::optional<uint8_t> {
    if (bytes.size() < 3 + headerBytes) return std::nullopt;
    const auto unit = bytes.last(3 + headerBytes);
    if (unit[0] != 0 || unit[1] != 0 || unit[2] != 1) return std::nullopt;
    return unit[3];
  };
  std::optional<uint8_t> header;
  switch (codec) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO: return endsWithUnit(1) == 0xb7;  // sequence_end_code
    case AV_CODEC_ID_H264:
      header = endsWithUnit(1);  // end of sequence or of stream
      return header && ((*header & 0x1f) == 10 || (*header & 0x1f) == 11);
    case AV_CODEC_ID_HEVC:
      header = endsWithUnit(2);
      return header && ((*header >> 1 & 0x3f) == 36 || (*header >> 1 & 0x3f) == 37);
    default: return false;
  }
}

}  // namespace

std::vector<uint8_t> ReadEnd(AVIOContext& io, int64_t from, int64_t size) {
  // A file cut short while it is open may end before what was read of it.
  if (from < 0 || size <= from) return {};
  const int64_t here = avio_tell(&io);
  std::vector<uint8_t> bytes(static_cast<size_t>(size - from));
  const bool read = avio_seek(&io, from, SEEK_SET) == from &&
                    avio_read(&io, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  avio_seek(&io, here, SEEK_SET);
  if (!read) bytes.clear();
  return bytes;
}

// FFmpeg's DV demuxer reads each frame into the buffer of the one before, so that the frame that the end of the file
// cuts short comes out whole in size, made up of both. Decoded, it would show the frame before. Its GXF and MXF
// demuxers give out as much of the last packet as the file holds, unmarked, which for a picture shows parts of others
// (sound cut short is still sound). A GXF packet's header and the preamble of its media come before it, and the
// header states the length of all three; an MXF packet is the value of a KLV triplet, whose key it begins at.
bool IsCutShortByEnd(AVFormatContext& context, const ContainerFacts& container, const AVPacket& av, bool isVideo) {
  constexpr int64_t kGxfHeaders = 32;
  constexpr size_t kGxfLength = 6;
  constexpr size_t kKlvKey = 16;
  constexpr size_t kLongestKlvHeader = kKlvKey + 9;
  AVIOContext* io = context.pb;
  if (!io || !io->eof_reached) return false;
  const int64_t size = avio_size(io);
  if (av.pos < 0 || size <= 0) return false;
  if (container.Is(Container::kDv)) return av.pos + av.size > size;
  if (!isVideo) return false;
  if (container.Is(Container::kGxf)) {
    if (av.pos < kGxfHeaders || av.pos + av.size < size) return false;
    const std::vector<uint8_t> headers = ReadEnd(*io, av.pos - kGxfHeaders, av.pos);
    if (headers.size() != kGxfHeaders) return false;
    uint64_t length = 0;
    for (size_t i = 0; i < 4; ++i) length = length << 8 | headers[kGxfLength + i];
    return length > kGxfHeaders + static_cast<uint64_t>(av.size);
  }
  if (!container.Is(Container::kMxf) || av.pos + static_cast<int64_t>(kLongestKlvHeader) + av.size < size) return false;
  const std::vector<uint8_t> header =
      ReadEnd(*io, av.pos, std::min(av.pos + static_cast<int64_t>(kLongestKlvHeader), size));
  constexpr uint8_t kKeyStart[] = {0x06, 0x0e, 0x2b, 0x34};
  if (header.size() <= kKlvKey || !std::equal(std::begin(kKeyStart), std::end(kKeyStart), header.begin())) return false;
  // The length is coded as BER: a byte below 0x80 is the length, or tells how many bytes that follow hold it.
  uint64_t length = header[kKlvKey];
  size_t valueStart = kKlvKey + 1;
  if (length >= 0x80) {
    const size_t bytes = length & 0x7f;
    if (bytes > 8 || kKlvKey + 1 + bytes > header.size()) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = length << 8 | header[kKlvKey + 1 + i];
    valueStart += bytes;
  }
  return av.pos + static_cast<int64_t>(valueStart) + av.size >= size && length > static_cast<uint64_t>(av.size);
}

// Other than pictures, a stream's packets state their lengths, and FFmpeg marks one that falls short; a picture's
// packet may leave its length open, and then the transport packets at the end of the file show whether it ended there:
// by its stuffing, by the writer going on to another stream, or by the code that ends the coded stream. The transport
// packet that a cut leaves half, which FFmpeg passes over, continued the packet of one stream at most.
bool IsWholeAtTransportEnd(AVFormatContext& context, const AVPacket& packet, const AVStream& stream) {
  constexpr int64_t kLayoutTail = 5 * 204;
  AVIOContext* io = context.pb;
  const int64_t size = io ? avio_size(io) : -1;
  if ((packet.flags & AV_PKT_FLAG_CORRUPT) || size < kLayoutTail) return false;
  const std::optional<TransportLayout> layout = LayoutOfEnd(ReadEnd(*io, size - kLayoutTail, size), size);
  if (!layout) return false;
  if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return true;
  const int64_t end = WholeEnd(*layout, size);
  const int64_t unitStart = packet.pos - layout->syncOffset;
  if (unitStart < 0 || unitStart >= end || end - unitStart > kLongestTransportTail) return false;
  const int64_t tailStart = end - (end - unitStart) / layout->stride * layout->stride;
  if (EndsInFile(ReadEnd(*io, tailStart, end), tailStart, *layout, stream.id, packet.pos)) return true;
  if (packet.data && EndsCodedStream(stream.codecpar->codec_id, {packet.data, static_cast<size_t>(packet.size)})) {
    return true;
  }
  const int64_t proofStart = tailStart - std::min(tailStart, kTransportWriterProof) / layout->stride * layout->stride;
  return WriterWentOn(ReadEnd(*io, proofStart, end), proofStart, *layout, stream.id, packet.pos);
}

}  // namespace drevo
