#include "decoders/bitstream/nal_units.h"

#include <algorithm>
#include <cstring>

#include "core/byte_reader.h"

namespace drevo {
namespace {

bool BeginsWith(ByteSpan bytes, ByteSpan prefix) {
  return bytes.size() >= prefix.size() && std::ranges::equal(bytes.first(prefix.size()), prefix);
}

size_t ReadLengthSize(BigEndianReader& reader) { return (reader.U8() & 3) + 1; }

void ReadParameterSets(BigEndianReader& reader, int count, NalConfiguration& configuration) {
  if (count == 0) configuration.hasEveryKind = false;
  while (count-- > 0 && reader.Ok()) configuration.parameterSets.push_back(reader.Bytes(reader.U16()));
}

/// The smallest prefix that gives the first unit a believable length; 0 when none does.
size_t GuessLengthSize(ByteSpan packet) {
  for (const size_t size : {2, 3, 4}) {
    const uint64_t length = BigEndianReader(packet).Unsigned(size);
    if (length > 1 && length <= packet.size()) return size;
  }
  return 0;
}

/// Within a unit, the coding puts 03 after every two zeros that 00, 01, 02 or 03 follows, or that end it: 00 00 and
/// then 00, 01 or 02 never occur, nor does a unit's coded data end on 00.
bool HoldsForbiddenRun(ByteSpan unit) {
  for (size_t at = 0; at + 2 < unit.size(); ++at) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(&unit[at], 0, unit.size() - 2 - at));
    if (!zero) return false;
    at = zero - unit.data();
    if (zero[1] == 0 && zero[2] <= 2) return true;
  }
  return false;
}

/// Checks a unit and adds what it tells; false when it cannot be one. Zero bytes may follow a unit's last, as they do
/// before a start code, and as phones and hardware encoders pad units that their lengths prefix, to a boundary of 16
/// bytes or so: FFmpeg's decoder passes over them. A longer run of zeros at the end is taken for a stretch of the file
/// that was lost to zeros, as a unit ends where a loss begins in it.
bool LookAtUnit(ByteSpan unit, H264PacketLook& look, bool& hasSlice) {
  constexpr uint8_t kForbiddenBit = 0x80;
  constexpr int kNonIdrSlice = 1;
  constexpr int kIdrSlice = 5;
  constexpr size_t kLongestPadding = 64;
  const auto padding = static_cast<size_t>(
      std::ranges::find_if(unit.rbegin(), unit.rend(), [](uint8_t byte) { return byte != 0; }) - unit.rbegin());
  if (padding > kLongestPadding) return false;
  unit = unit.first(unit.size() - padding);
  if (unit.empty() || (unit[0] & kForbiddenBit) || HoldsForbiddenRun(unit)) return false;
  const int type = unit[0] & 31;
  if (type < kNonIdrSlice || type > kIdrSlice) return true;
  if (!hasSlice) look.isReference = false;
  hasSlice = true;
  look.isReference |= (unit[0] >> 5) != 0;
  look.isInstantRefresh |= type == kIdrSlice;
  return true;
}

}  // namespace

H264PacketLook LookAtH264Packet(ByteSpan packet, size_t lengthSize) {
  H264PacketLook look;
  bool hasSlice = false;
  const auto fails = [&] { return H264PacketLook{}; };
  if (lengthSize == 0) {
    // Zeros may stand before a start code, but the packet begins with one.
    const size_t first = FindStartCode(packet);
    if (first == packet.size() || std::ranges::any_of(packet.first(first), [](uint8_t byte) { return byte != 0; }))
      return fails();
    // However many zeros stand before a start code, they belong to it.
    for (ByteSpan unit : SplitAtStartCodes(packet)) {
      while (!unit.empty() && unit.back() == 0) unit = unit.first(unit.size() - 1);
      if (!LookAtUnit(unit, look, hasSlice)) return fails();
    }
  } else {
    BigEndianReader reader(packet);
    while (reader.Remaining() > 0) {
      const uint64_t length = reader.Unsigned(lengthSize);
      if (!reader.Ok() || length == 0 || length > reader.Remaining()) return fails();
      if (!LookAtUnit(reader.Bytes(length), look, hasSlice)) return fails();
    }
  }
  look.isWhole = true;
  return look;
}

bool BeginsWithStartCode(ByteSpan bytes) { return BeginsWith(bytes, kStartCode) || BeginsWith(bytes, kShortStartCode); }

size_t FindStartCode(ByteSpan bytes) {
  for (size_t last = 2; last < bytes.size(); ++last) {
    const auto* one = static_cast<const uint8_t*>(std::memchr(&bytes[last], 1, bytes.size() - last));
    if (!one) break;
    last = one - bytes.data();
    if (one[-1] == 0 && one[-2] == 0) return last - 2;
  }
  return bytes.size();
}

std::vector<ByteSpan> SplitAtStartCodes(ByteSpan bytes) {
  std::vector<ByteSpan> units;
  for (size_t next = FindStartCode(bytes); next < bytes.size();) {
    bytes = bytes.subspan(next + sizeof kShortStartCode);
    next = FindStartCode(bytes);
    if (next > 0) units.push_back(bytes.first(next));
  }
  return units;
}

std::optional<NalConfiguration> ParseAvcC(ByteSpan record) {
  constexpr size_t kVersionProfileAndLevel = 4;
  BigEndianReader reader(record);
  reader.Skip(kVersionProfileAndLevel);
  NalConfiguration configuration = {.lengthSize = ReadLengthSize(reader), .hasEveryKind = true};
  ReadParameterSets(reader, reader.U8() & 31, configuration);
  ReadParameterSets(reader, reader.U8(), configuration);
  if (!reader.Ok()) return std::nullopt;
  return configuration;
}

std::optional<NalConfiguration> ParseHvcC(ByteSpan record) {
  constexpr size_t kProfileAndFormat = 21;
  BigEndianReader reader(record);
  reader.Skip(kProfileAndFormat);
  NalConfiguration configuration = {.lengthSize = ReadLengthSize(reader)};
  int arrays = reader.U8();
  configuration.hasEveryKind = arrays > 0;
  while (arrays-- > 0) {
    reader.Skip(1);  // The type of the units.
    ReadParameterSets(reader, reader.U16(), configuration);
  }
  if (!reader.Ok()) return std::nullopt;
  return configuration;
}

std::vector<ByteSpan> NalSplitter::Split(ByteSpan packet) {
  if (lengthSize_ == 0 && !BeginsWithStartCode(packet)) lengthSize_ = GuessLengthSize(packet);

  std::vector<ByteSpan> units;
  while (lengthSize_ > 0 && !packet.empty()) {
    BigEndianReader reader(packet);
    const ByteSpan unit = reader.Bytes(reader.Unsigned(lengthSize_));
    if (!reader.Ok()) break;
    if (!unit.empty()) units.push_back(unit);
    packet = reader.Rest();
  }

  if (guesses_ && !packet.empty()) lengthSize_ = 0;
  for (const ByteSpan unit : SplitAtStartCodes(packet)) units.push_back(unit);
  return units;
}

std::vector<uint8_t> RemoveEmulationPrevention(ByteSpan unit) {
  std::vector<uint8_t> payload;
  payload.reserve(unit.size());
  int zeros = 0;
  for (const uint8_t byte : unit) {
    if (zeros < 2 || byte != 3) payload.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return payload;
}

}  // namespace drevo
