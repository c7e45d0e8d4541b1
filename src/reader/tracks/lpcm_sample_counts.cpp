#include "reader/tracks/lpcm_sample_counts.h"

#include <algorithm>
#include <span>

namespace drevo {
namespace {

/// How much of the file is read at once; more than the largest packet.
constexpr size_t kPieceBytes = 256 * 1024;

constexpr uint8_t kPackStart = 0xBA;
constexpr uint8_t kProgramEnd = 0xB9;
constexpr uint8_t kSystemHeader = 0xBB;  ///< From here on, every code leads a packet with its length.
constexpr uint8_t kPrivateStream = 0xBD;
constexpr size_t kPacketHeaderBytes = 6;  ///< The code and the length.
/// Before the samples of an LPCM packet: its number, the count of frames that start in it and where the first does,
/// then the frame's own header.
constexpr size_t kLpcmHeaderBytes = 7;

bool IsStartCode(std::span<const uint8_t> bytes, size_t at) {
  return at + 4 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1;
}

/// Where the next pack starts after damage, or where the search must go on once more has been read.
size_t NextPack(std::span<const uint8_t> bytes, size_t from) {
  for (size_t at = from; at + 4 <= bytes.size(); ++at) {
    if (IsStartCode(bytes, at) && bytes[at + 3] == kPackStart) return at;
  }
  return std::max(from, bytes.size() >= 3 ? bytes.size() - 3 : 0);
}

}  // namespace

std::optional<LpcmSampleCounts> LpcmSampleCounts::Open(std::u16string_view path, int substream, int channels,
                                                       int bits) {
  if (channels < 1 || bits < 1) return std::nullopt;
  File file;
  if (Failed(file.Open(path, File::Mode::kReadSequential))) return std::nullopt;
  const int64_t groupSamples = bits > 16 ? 2 : 1;
  return LpcmSampleCounts(std::move(file), substream, groupSamples, groupSamples * channels * bits);
}

std::optional<LpcmSampleCounts::Place> LpcmSampleCounts::At(int64_t position, const CEvent& abort) {
  // A packet is walked once it lies whole before where the walk goes on.
  while (next_ <= position) {
    if (abort.IsSet() || !Walk()) return std::nullopt;
  }
  const auto found = std::ranges::lower_bound(packets_, position, {}, &std::pair<int64_t, int64_t>::first);
  if (found == packets_.end() || found->first != position) return std::nullopt;
  const int64_t groupBytes = groupBits_ / 8;
  const int64_t into = found->second % groupBytes;
  return Place{.samples = found->second * 8 / groupBits_ * groupSamples_,
               .cutBytes = static_cast<int>(into > 0 ? groupBytes - into : 0)};
}

bool LpcmSampleCounts::Walk() {
  std::vector<uint8_t> piece(kPieceBytes);
  size_t read = 0;
  if (const HRESULT result = file_.ReadAt(next_, piece, &read); Failed(result) && result != kErrEndOfFile) return false;
  const std::span<const uint8_t> bytes(piece.data(), read);

  size_t at = 0;
  while (at + kPacketHeaderBytes <= bytes.size()) {
    if (!IsStartCode(bytes, at)) {
      at = NextPack(bytes, at + 1);
      continue;
    }
    const uint8_t code = bytes[at + 3];
    size_t size = 0;
    if (code == kPackStart) {
      constexpr size_t kMpeg2Pack = 14;
      constexpr size_t kMpeg1Pack = 12;
      if (at + kMpeg2Pack > bytes.size()) break;
      size = (bytes[at + 4] & 0xC0) == 0x40 ? kMpeg2Pack + (bytes[at + 13] & 0x07) : kMpeg1Pack;
    } else if (code == kProgramEnd) {
      size = 4;
    } else if (code >= kSystemHeader) {
      size = kPacketHeaderBytes + (size_t{bytes[at + 4]} << 8 | bytes[at + 5]);
    } else {
      at = NextPack(bytes, at + 1);
      continue;
    }
    if (at + size > bytes.size()) break;

    // An MPEG-2 packet header: two bytes of flags and the length of what follows them.
    const std::span<const uint8_t> packet = bytes.subspan(at, size);
    constexpr size_t kFlagsBytes = 3;
    if (code == kPrivateStream && size > kPacketHeaderBytes + kFlagsBytes && (packet[6] & 0xC0) == 0x80) {
      const size_t payload = kPacketHeaderBytes + kFlagsBytes + packet[8];
      if (payload + kLpcmHeaderBytes <= size && packet[payload] == substream_) {
        packets_.emplace_back(next_ + static_cast<int64_t>(at), bytes_);
        bytes_ += static_cast<int64_t>(size - payload - kLpcmHeaderBytes);
      }
    }
    at += size;
  }
  if (at == 0) return false;
  next_ += static_cast<int64_t>(at);
  return true;
}

}  // namespace drevo
