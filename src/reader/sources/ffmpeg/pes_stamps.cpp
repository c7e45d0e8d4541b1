#include "reader/sources/ffmpeg/pes_stamps.h"

#include <algorithm>
#include <array>

namespace drevo {
namespace {

constexpr uint8_t kSyncByte = 0x47;
constexpr size_t kTransportPacket = 188;
/// The sizes of transport packets with what comes in front of them: plain, with a time code, and with a check code.
constexpr std::array<size_t, 3> kPacketSizes = {188, 192, 204};
/// Packets in a row that begin with a sync byte, for a place to be taken as the start of one.
constexpr int kSyncsInARow = 4;

constexpr uint8_t kPackHeader = 0xba;
constexpr uint8_t kEndCode = 0xb9;
constexpr uint8_t kSystemHeader = 0xbb;
/// Enough of a packet's header to hold its stamp, with MPEG-1's stuffing in front of it.
constexpr size_t kHeaderBytes = 40;

bool IsStartCode(ByteSpan bytes, size_t at) {
  return at + 4 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1;
}

int64_t ReadStamp(const uint8_t* bytes) {
  return (int64_t{bytes[0] & 0x0eU} << 29) | (int64_t{bytes[1]} << 22) | (int64_t{bytes[2] & 0xfeU} << 14) |
         (int64_t{bytes[3]} << 7) | (bytes[4] >> 1);
}

/// Whether `size`-byte packets start at `at` in `bytes`, as far as `bytes` tells.
bool PacketsStartAt(ByteSpan bytes, size_t at, size_t size) {
  int seen = 0;
  for (size_t place = at; place < bytes.size() && seen < kSyncsInARow; place += size, ++seen) {
    if (bytes[place] != kSyncByte) return false;
  }
  return seen == kSyncsInARow;
}

}  // namespace

size_t PesStampReader::Feed(ByteSpan bytes, int64_t offset, bool atEnd) {
  return carrier_ == PesCarrier::kTransport ? FeedTransport(bytes, offset, atEnd) : FeedProgram(bytes, offset, atEnd);
}

void PesStampReader::Header(ByteSpan pes) {
  constexpr uint8_t kStuffing = 0xff;
  if (pes.size() < 9) return;
  size_t at = 6;
  if ((pes[at] & 0xc0) == 0x80) {
    // MPEG-2: flags, the header's length, and the stamp first of its fields.
    if ((pes[7] & 0x80) && pes.size() >= 14) stamps_.push_back(ReadStamp(&pes[9]));
    return;
  }
  // MPEG-1: stuffing, the decoder's buffer, then the stamp.
  while (at < pes.size() && pes[at] == kStuffing) ++at;
  if (at + 2 <= pes.size() && (pes[at] & 0xc0) == 0x40) at += 2;
  if (at + 5 <= pes.size() && (pes[at] & 0xe0) == 0x20) stamps_.push_back(ReadStamp(&pes[at]));
}

size_t PesStampReader::FeedTransport(ByteSpan bytes, int64_t offset, bool atEnd) {
  size_t at = next_ ? static_cast<size_t>(std::max<int64_t>(*next_ - offset, 0)) : 0;
  while (at < bytes.size()) {
    if (!next_ || bytes[at] != kSyncByte) {
      // Lost, or not yet found: the next place where packets of some size follow each other.
      next_.reset();
      constexpr size_t kLookedAhead = kSyncsInARow * kPacketSizes.back();
      for (; at < bytes.size() && !next_; ++at) {
        if (!atEnd && bytes.size() - at < kLookedAhead) return at;
        if (bytes[at] != kSyncByte) continue;
        const auto size =
            std::ranges::find_if(kPacketSizes, [&](size_t each) { return PacketsStartAt(bytes, at, each); });
        if (size == kPacketSizes.end()) continue;
        packetBytes_ = *size;
        next_ = offset + static_cast<int64_t>(at);
      }
      if (!next_) return bytes.size();
      at = static_cast<size_t>(*next_ - offset);
    }
    if (at + kTransportPacket > bytes.size()) return atEnd ? bytes.size() : at;
    const uint8_t* packet = &bytes[at];
    const uint32_t pid = ((packet[1] & 0x1fU) << 8) | packet[2];
    const bool startsUnit = packet[1] & 0x40;
    const uint8_t control = (packet[3] >> 4) & 3;
    if (pid == stream_ && startsUnit && (control & 1)) {
      const size_t payload = (control & 2) ? 5 + size_t{packet[4]} : 4;
      if (payload < kTransportPacket && IsStartCode({packet + payload, kTransportPacket - payload}, 0)) {
        Header({packet + payload, kTransportPacket - payload});
      }
    }
    at += packetBytes_;
    *next_ = offset + static_cast<int64_t>(at);
  }
  return std::min(at, bytes.size());
}

size_t PesStampReader::FeedProgram(ByteSpan bytes, int64_t offset, bool atEnd) {
  size_t at = next_ ? static_cast<size_t>(std::max<int64_t>(*next_ - offset, 0)) : 0;
  while (at < bytes.size()) {
    if (!atEnd && bytes.size() - at < kHeaderBytes) return at;
    if (!next_ || !IsStartCode(bytes, at)) {
      // Lost, or not yet found: the next pack, from which the packets follow each other.
      next_.reset();
      for (; at + 4 <= bytes.size(); ++at) {
        if (IsStartCode(bytes, at) && bytes[at + 3] == kPackHeader) break;
      }
      if (at + 4 > bytes.size()) return atEnd ? bytes.size() : at;
      next_ = offset + static_cast<int64_t>(at);
      if (!atEnd && bytes.size() - at < kHeaderBytes) return at;
    }
    const ByteSpan unit = bytes.subspan(at, std::min(bytes.size() - at, kHeaderBytes));
    if (unit.size() < 6) return bytes.size();
    const uint8_t id = unit[3];
    size_t length = 0;
    if (id == kPackHeader) {
      // MPEG-2's pack header names its stuffing; MPEG-1's is shorter.
      length = (unit[4] & 0xc0) == 0x40 ? (unit.size() >= 14 ? 14 + (unit[13] & 7U) : unit.size()) : 12;
    } else if (id == kEndCode) {
      length = 4;
    } else if (id >= kSystemHeader) {
      length = 6 + ((size_t{unit[4]} << 8) | unit[5]);
      if (id == stream_) Header(unit);
    } else {
      // No packet starts here: look for the next pack.
      next_.reset();
      ++at;
      continue;
    }
    at += length;
    *next_ = offset + static_cast<int64_t>(at);
  }
  return std::min(at, bytes.size());
}

}  // namespace drevo
