#include "reader/sources/ffmpeg/transport_end.h"

#include <array>

namespace drevo {
namespace {

constexpr int kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
/// Packets looked at to be sure of a layout.
constexpr int kLayoutProof = 4;

struct TransportPacket {
  std::span<const uint8_t, kPacketSize> bytes;

  bool IsSynced() const { return bytes[0] == kSyncByte; }
  int Pid() const { return (bytes[1] & 0x1f) << 8 | bytes[2]; }
  bool StartsUnit() const { return bytes[1] & 0x40; }
  bool HasAdaptation() const { return bytes[3] & 0x20; }
  bool HasPayload() const { return bytes[3] & 0x10; }
  int PayloadStart() const { return HasAdaptation() ? 5 + bytes[4] : 4; }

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

  /// Whether the unit that starts here says how long it is.
  bool StatesLength() const {
    const int at = PayloadStart();
    if (at + 6 > kPacketSize) return false;
    const auto payload = bytes.subspan(static_cast<size_t>(at));
    const bool isPes = payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
    return isPes && (payload[4] != 0 || payload[5] != 0);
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
  for (const TransportLayout layout : kLayouts) {
    const auto cut = static_cast<size_t>(fileSize - WholeEnd(layout, fileSize));
    if (tail.size() < cut + static_cast<size_t>(kLayoutProof * layout.stride)) continue;
    bool synced = true;
    for (int back = 1; back <= kLayoutProof && synced; ++back) {
      synced = PacketAt(tail, tail.size() - cut - static_cast<size_t>(back * layout.stride), layout).has_value();
    }
    if (synced) return layout;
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

}  // namespace drevo
