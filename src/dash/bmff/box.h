// The frame of an ISO-BMFF box (ISO/IEC 14496-12).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/byte_reader.h"

namespace drevo::dash {

/// The four characters as a big-endian number.
constexpr uint32_t BoxType(std::string_view code) {
  uint32_t type = 0;
  for (const char c : code) type = type << 8 | static_cast<uint8_t>(c);
  return type;
}

/// Whether the standard's box hierarchy names the type: the sign of a header when one has to be searched for.
bool IsKnownBoxType(uint32_t type);

inline constexpr size_t kCompactHeaderBytes = 8;
inline constexpr size_t kLargeHeaderBytes = 16;

struct BoxHeader {
  /// As a size: the box takes all that is left. Larger than any real one, and still safe to add to a position.
  static constexpr uint64_t kToEnd = uint64_t{1} << 62;

  uint32_t type = 0;
  uint64_t size = 0;  ///< With the header.
  size_t headerBytes = 0;
};

/// Nothing when the size is impossible, or when the bytes run out, which fails `bytes`.
std::optional<BoxHeader> ReadBoxHeader(BigEndianReader& bytes);

/// Calls `visit(type, body)` for each box in `boxes`, until one answers a failure, which is then the result.
/// AVERROR_INVALIDDATA for a box that does not fit.
int ForEachBox(BigEndianReader boxes, const std::function<int(uint32_t, BigEndianReader)>& visit);

}  // namespace drevo::dash
