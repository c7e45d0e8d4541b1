#include "reader/sources/ffmpeg/cut_end.h"

#include <algorithm>
#include <iterator>

#include "reader/sources/ffmpeg/input_formats.h"

namespace drevo {

std::vector<uint8_t> ReadEnd(AVIOContext& io, int64_t from, int64_t size) {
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
bool IsCutShortByEnd(AVFormatContext& context, const AVPacket& av, bool isVideo) {
  constexpr int64_t kGxfHeaders = 32;
  constexpr size_t kGxfLength = 6;
  constexpr size_t kKlvKey = 16;
  constexpr size_t kLongestKlvHeader = kKlvKey + 9;
  AVIOContext* io = context.pb;
  if (!io || !io->eof_reached) return false;
  const int64_t size = avio_size(io);
  if (av.pos < 0 || size <= 0) return false;
  if (IsFormat(context, "dv")) return av.pos + av.size > size;
  if (!isVideo) return false;
  if (IsFormat(context, "gxf")) {
    if (av.pos < kGxfHeaders || av.pos + av.size < size) return false;
    const std::vector<uint8_t> headers = ReadEnd(*io, av.pos - kGxfHeaders, av.pos);
    if (headers.size() != kGxfHeaders) return false;
    uint64_t length = 0;
    for (size_t i = 0; i < 4; ++i) length = length << 8 | headers[kGxfLength + i];
    return length > kGxfHeaders + static_cast<uint64_t>(av.size);
  }
  if (!IsFormat(context, "mxf") || av.pos + static_cast<int64_t>(kLongestKlvHeader) + av.size < size) return false;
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

}  // namespace drevo
