// The variable-length numbers and element headers of EBML, the binary form of Matroska and WebM.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>

#include "core/byte_reader.h"

namespace drevo::ebml {

constexpr uint32_t kEbmlId = 0x1A45DFA3;
constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kClusterId = 0x1F43B675;
constexpr uint32_t kTimecodeId = 0xE7;  ///< A cluster's stamp.
constexpr uint32_t kSimpleBlockId = 0xA3;
constexpr uint32_t kBlockGroupId = 0xA0;
constexpr uint32_t kBlockId = 0xA1;  ///< Of a block group.

/// The coded length of a size whose bits are all set means that the element runs on to where its parent ends.
constexpr uint64_t kUnknownSize = UINT64_MAX;

/// A number of EBML's variable length: its length is told by the first byte's leading zeros. An ID keeps that marker
/// bit; a size does not.
inline std::optional<uint64_t> ReadVariable(BigEndianReader& bytes, int longest, bool keepMarker) {
  const uint8_t first = bytes.U8();
  const int length = std::countl_zero(first) + 1;
  if (!bytes.Ok() || length > longest) return std::nullopt;
  uint64_t value = keepMarker ? first : first & (0xFF >> length);
  bool allSet = value == (0xFFu >> length);
  for (int i = 1; i < length; ++i) {
    const uint8_t next = bytes.U8();
    allSet = allSet && next == 0xFF;
    value = value << 8 | next;
  }
  if (!bytes.Ok()) return std::nullopt;
  return !keepMarker && allSet ? kUnknownSize : value;
}

struct Element {
  uint32_t id = 0;
  uint64_t size = 0;
};

inline std::optional<Element> ReadElementHeader(BigEndianReader& bytes) {
  const std::optional<uint64_t> id = ReadVariable(bytes, 4, true);
  const std::optional<uint64_t> size = id ? ReadVariable(bytes, 8, false) : std::nullopt;
  if (!size) return std::nullopt;
  return Element{static_cast<uint32_t>(*id), *size};
}

}  // namespace drevo::ebml
