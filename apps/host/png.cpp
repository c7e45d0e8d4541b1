/*
 * Builds the parts of a PNG in memory, then writes them out in order. WritePng turns the pixels
 * into rows of RGB, Store wraps these as an uncompressed zlib stream, and Chunk frames header,
 * pixels and end marker with a length and a checksum.
 */
#include "png.h"

#include <fstream>
#include <stdexcept>

namespace host {
namespace {

std::string BigEndian(uint32_t value) { return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)}; }

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = ~0u;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    // The polynomial is mixed in only when the bit shifted out is 1.
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (crc & 1) * 0xEDB88320;
  }
  return ~crc;
}

uint32_t Adler32(const std::string& bytes) {
  uint32_t low = 1, high = 0;
  for (const uint8_t byte : bytes) {
    low = (low + byte) % 65521;
    high = (high + low) % 65521;
  }
  return high << 16 | low;
}

std::string Chunk(const std::string& type, const std::string& data) {
  // The length counts the data alone, while the CRC covers the type as well.
  return BigEndian(data.size()) + type + data + BigEndian(Crc32(type + data));
}

/// A zlib stream of stored blocks.
std::string Store(const std::string& bytes) {
  constexpr size_t kBlock = 0xFFFF;
  std::string stream = "\x78\x01";
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    const size_t size = std::min(kBlock, bytes.size() - at);
    // A last-block flag, then the length and its complement, low byte first: 70000 bytes make
    // blocks of 65535 (flag 0) and 4465 (flag 1).
    stream += {char(at + size == bytes.size()), char(size), char(size >> 8), char(~size), char(~size >> 8)};
    stream.append(bytes, at, size);
  }
  return stream + BigEndian(Adler32(bytes));
}

}  // namespace

void WritePng(const std::string& path, const drevo::FrameInfo& frame) {
  const drevo::VideoFormatDesc& video = frame.videoFormat;
  const int rows = std::abs(video.height);
  std::string lines;
  for (int y = 0; y < rows; ++y) {
    // Drevo's RGB has blue first, and a positive height means that the lowest row comes first.
    const uint8_t* pixel = frame.video + ptrdiff_t{video.rowBytes} * (video.height > 0 ? rows - 1 - y : y);
    lines += '\0';  // No filter.
    for (int x = 0; x < video.width; ++x, pixel += 3) lines += {char(pixel[2]), char(pixel[1]), char(pixel[0])};
  }

  // Bit depth 8 and colour type 2, which is RGB, then 0 for the compression, filter and interlace
  // methods.
  const std::string eightBitRgb = {8, 2, 0, 0, 0};
  std::ofstream file(path, std::ios::binary);
  file << "\x89PNG\r\n\x1A\n"
       << Chunk("IHDR", BigEndian(video.width) + BigEndian(rows) + eightBitRgb) << Chunk("IDAT", Store(lines))
       << Chunk("IEND", "");
  // Flushing first brings out errors of buffered writes, and a failed open shows here too.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace host
