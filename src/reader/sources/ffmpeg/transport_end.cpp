#include "reader/sources/ffmpeg/transport_end.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace drevo {
namespace {

constexpr int kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
/// Packets looked at to be sure of a layout.
constexpr int kLayoutProof = 4;
/// Packets of a stream, each in one run, that show a writer to write them so.
constexpr int kRunProof = 3;

struct TransportPacket {
  std::span<const uint8_t, kPacketSize> bytes;

  bool IsSynced() const { return bytes[0] == kSyncByte; }
  /// The sender found it damaged.
  bool HasError() const { return bytes[1] & 0x80; }
  int Pid() const { return (bytes[1] & 0x1f) << 8 | bytes[2]; }
  bool StartsUnit() const { return bytes[1] & 0x40; }
  bool HasAdaptation() const { return bytes[3] & 0x20; }
  bool HasPayload() const { return bytes[3] & 0x10; }
  int PayloadStart() const { return HasAdaptation() ? 5 + bytes[4] : 4; }
  /// The count of the stream's packets, which steps by one with each that carries payload.
  int Count() const { return bytes[3] & 0x0f; }
  /// The writer marked a break in the count, or in the stream's clock, here.
  bool MarksDiscontinuity() const { return HasAdaptation() && bytes[4] > 0 && (bytes[5] & 0x80); }

  // Stuffing bytes fill the adaptation field of the packet in which a unit ends short of the packet's end; a field of
  // length 0 is a stuffing byte of its own. Elsewhere the field holds no more than its flags announce.
  bool IsStuffed() const {
    if (!HasAdaptation()) return false;
    const int length = bytes[4];
    if (length == 0) return true;
    const uint8_t flags = bytes[5];
    int used = 1;
    // The program clock reference, the original one, the splice countdown, private data and the extension.
    if (flags & 0x10) used += 6;
    if (flags & 0x08) used += 6;
    if (flags & 0x04) used += 1;
    if ((flags & 0x02) && used < length) used += 1 + bytes[5 + used];
    if ((flags & 0x01) && used < length) used += 1 + bytes[5 + used];
    return used < length;
  }

  /// Whether a unit of a stream's packet starts here, rather than a table's section.
  bool StartsPes() const {
    const int at = PayloadStart();
    if (!StartsUnit() || at + 6 > kPacketSize) return false;
    const auto payload = bytes.subspan(static_cast<size_t>(at));
    return payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
  }

  /// Whether the unit that starts here says how long it is.
  bool StatesLength() const { return StatedLength() > 0; }
  /// The bytes of the unit that starts here, its header's first six with them, where it says how many: else 0.
  int64_t StatedLength() const {
    if (!StartsPes()) return 0;
    const auto payload = bytes.subspan(static_cast<size_t>(PayloadStart()));
    const int length = payload[4] << 8 | payload[5];
    return length > 0 ? 6 + length : 0;
  }
};

std::optional<TransportPacket> PacketAt(std::span<const uint8_t> bytes, size_t unit, TransportLayout layout) {
  const size_t at = unit + static_cast<size_t>(layout.syncOffset);
  if (at + kPacketSize > bytes.size()) return std::nullopt;
  const TransportPacket packet{bytes.subspan(at).first<kPacketSize>()};
  if (!packet.IsSynced()) return std::nullopt;
  return packet;
}

}  // namespace

std::optional<TransportLayout> LayoutOfEnd(std::span<const uint8_t> tail, int64_t fileSize) {
  constexpr std::array<TransportLayout, 3> kLayouts{{{188, 0}, {192, 4}, {204, 0}}};
  for (TransportLayout layout : kLayouts) {
    // A file in step from its first byte is the rule; one cut from a longer file at any byte is in step elsewhere.
    const auto inStep = static_cast<int>(fileSize % layout.stride);
    for (int step = 0; step < layout.stride; ++step) {
      const auto cut = static_cast<size_t>((inStep + step) % layout.stride);
      if (tail.size() < cut + static_cast<size_t>(kLayoutProof * layout.stride)) continue;
      bool synced = true;
      for (int back = 1; back <= kLayoutProof && synced; ++back) {
        synced = PacketAt(tail, tail.size() - cut - static_cast<size_t>(back * layout.stride), layout).has_value();
      }
      if (!synced) continue;
      layout.phase = static_cast<int>((fileSize - static_cast<int64_t>(cut)) % layout.stride);
      return layout;
    }
  }
  return std::nullopt;
}

bool EndsInFile(std::span<const uint8_t> tail, int64_t tailStart, TransportLayout layout, int pid, int64_t start) {
  const auto stride = static_cast<size_t>(layout.stride);
  if (start < tailStart || tail.size() % stride != 0) return false;
  std::optional<bool> lastIsStuffed;
  // From the end back to the unit's start: a later unit of the stream ends it, or its own last packet does.
  for (size_t unit = tail.size(); unit >= stride;) {
    unit -= stride;
    const int64_t position = tailStart + static_cast<int64_t>(unit) + layout.syncOffset;
    if (position < start) return false;
    const std::optional<TransportPacket> packet = PacketAt(tail, unit, layout);
    if (!packet) return false;
    if (packet->Pid() != pid || !packet->HasPayload()) continue;
    if (!lastIsStuffed) lastIsStuffed = packet->IsStuffed();
    if (!packet->StartsUnit()) continue;
    if (position > start) return true;
    return *lastIsStuffed || packet->StatesLength();
  }
  return false;
}

bool WriterWentOn(std::span<const uint8_t> tail, int64_t tailStart, TransportLayout layout, int pid, int64_t start) {
  const auto stride = static_cast<size_t>(layout.stride);
  if (start < tailStart || tail.size() % stride != 0) return false;
  struct Carrier {
    int pid;
    bool startsPes;
  };
  std::vector<Carrier> carriers;  // The packets that carry payload, in file order.
  std::set<int> streams;          // Those whose packets start in the tail, bar `pid`.
  size_t last = SIZE_MAX;         // The index of the carrier where the packet at `start` begins.
  for (size_t unit = 0; unit < tail.size(); unit += stride) {
    const int64_t position = tailStart + static_cast<int64_t>(unit) + layout.syncOffset;
    const std::optional<TransportPacket> packet = PacketAt(tail, unit, layout);
    // Bytes out of step, such as a stretch that was lost, tell nothing of the writer, nor do the runs that they broke
    // into: the proof is taken from the packets behind them. Within the packet in question they leave it unproven.
    if (!packet && position >= start) return false;
    if (!packet) {
      carriers.clear();
      streams.clear();
      continue;
    }
    if (!packet->HasPayload()) continue;
    if (position == start) last = carriers.size();
    carriers.push_back({packet->Pid(), packet->StartsPes()});
    if (packet->StartsPes() && packet->Pid() != pid) streams.insert(packet->Pid());
  }
  if (last == SIZE_MAX || carriers[last].pid != pid || !carriers[last].startsPes) return false;
  // Walks the packets of `pid` that start in the tail: each must lie in one run, bar those of other tables.
  int runs = 0;
  size_t longest = 0;
  size_t length = 0;            // Transport packets of the packet of `pid` in hand, or 0 before the first.
  bool othersSinceOwn = false;  // Another stream's transport packet came after the last one of `pid`.
  for (size_t i = 0; i < carriers.size(); ++i) {
    const Carrier& carrier = carriers[i];
    if (carrier.pid != pid) {
      othersSinceOwn = othersSinceOwn || (length > 0 && streams.contains(carrier.pid));
      continue;
    }
    if (carrier.startsPes) {
      if (length > 0) {
        if (i > last) return true;  // The next packet of `pid` starts.
        ++runs;
        longest = std::max(longest, length);
      }
      length = 1;
    } else if (length > 0) {
      if (othersSinceOwn) return false;  // The writer mixes packets of several streams.
      ++length;
    }
    othersSinceOwn = false;
  }
  return othersSinceOwn && runs >= kRunProof && longest >= length;
}

// FFmpeg marks the unit of a stream that it is gathering as damaged where the count of the stream's transport packets
// breaks, which it also does where the break is that of two files put end to end. A unit whose transport packets go on
// unbroken to its end, which states its length or stuffs its last packet, lost nothing at a break behind it.
std::optional<bool> BreaksOnlyAtWholeEnds(std::span<const uint8_t> bytes, int64_t bytesStart, TransportLayout layout,
                                          int pid, int64_t start, bool toEnd) {
  constexpr int kUnits = 3;
  const auto stride = static_cast<size_t>(layout.stride);
  if (start != bytesStart + layout.syncOffset) return false;
  int units = 0;  // The units of `pid` that have started, the one at `start` first.
  bool broke = false;
  int lastCount = -1;
  // Of the unit in hand: the bytes that it carried so far, those that it states, and whether its last transport
  // packet so far was stuffed.
  int64_t carried = 0;
  int64_t stated = 0;
  bool stuffed = false;
  for (size_t unit = 0; unit + stride <= bytes.size(); unit += stride) {
    const std::optional<TransportPacket> packet = PacketAt(bytes, unit, layout);
    // Bytes out of step are a stretch that was damaged.
    if (!packet) return false;
    if (packet->Pid() != pid) continue;
    if (packet->HasError() || packet->PayloadStart() > kPacketSize) return false;
    const int expected = packet->HasPayload() ? (lastCount + 1) & 0x0f : lastCount;
    const bool counted = lastCount < 0 || packet->MarksDiscontinuity() || packet->Count() == expected;
    lastCount = packet->Count();
    if (packet->StartsUnit()) {
      if (!packet->StartsPes()) return false;
      if (units > 0 && !counted) {
        if (!(stated > 0 ? carried == stated : stuffed)) return false;
        broke = true;
      }
      if (++units == kUnits) return broke;
      carried = 0;
      stated = packet->StatedLength();
    } else if (units == 0 || !counted) {
      return false;
    }
    if (packet->HasPayload()) {
      carried += kPacketSize - packet->PayloadStart();
      stuffed = packet->IsStuffed();
    }
  }
  if (toEnd) return broke;
  return std::nullopt;
}

}  // namespace drevo
