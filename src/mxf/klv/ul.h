// SMPTE universal labels, and the keys by which the parts of an MXF file are told apart.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/text/ascii.h"

namespace drevo::mxf {

using ByteView = std::span<const uint8_t>;

/// A key, a label or a UUID, as it stands in the file.
using UL = std::array<uint8_t, 16>;
using Umid = std::array<uint8_t, 32>;

/// Holds the version of the registry entry, and takes no part in any comparison.
inline constexpr size_t kVersionByte = 7;

constexpr bool SameUL(UL a, const UL& b) {
  a[kVersionByte] = b[kVersionByte];
  return a == b;
}
constexpr bool IsNullUL(const UL& label) { return SameUL(label, {}); }

/// A label in dotted hexadecimal. A byte written "xx", and every byte beyond the text, may be anything.
class ULPattern {
 public:
  consteval ULPattern(const char* dotted) {
    const std::string_view text = dotted;
    for (size_t i = 0; 3 * i < text.size(); ++i) {
      if (text[3 * i] == 'x') continue;
      bytes_[i] = static_cast<uint8_t>(HexDigitValue(text[3 * i]) << 4 | HexDigitValue(text[3 * i + 1]));
      mask_[i] = i == kVersionByte ? 0 : 0xFF;
    }
  }

  constexpr bool Matches(const UL& label) const {
    uint8_t difference = 0;
    for (size_t i = 0; i < label.size(); ++i) difference |= (label[i] ^ bytes_[i]) & mask_[i];
    return difference == 0;
  }
  constexpr const UL& Label() const { return bytes_; }

 private:
  UL bytes_{};
  UL mask_{};
};

inline constexpr ULPattern kSmpteKey = "06.0e.2b.34";
inline constexpr ULPattern kPrimerPackKey = "06.0e.2b.34.02.05.01.xx.0d.01.02.01.01.05.01.00";
inline constexpr ULPattern kRandomIndexPackKey = "06.0e.2b.34.02.05.01.xx.0d.01.02.01.01.11.01.00";
inline constexpr ULPattern kIndexSegmentKey = "06.0e.2b.34.02.53.01.xx.0d.01.02.01.01.10.01.00";
inline constexpr ULPattern kStructuralSetKey = "06.0e.2b.34.02.53.01.xx.0d.01.01.01.01.xx.xx.00";
inline constexpr ULPattern kCryptoFrameworkKey = "06.0e.2b.34.02.53.01.xx.0d.01.04.01.02.01.00.00";
inline constexpr ULPattern kCryptoContextKey = "06.0e.2b.34.02.53.01.xx.0d.01.04.01.02.02.00.00";
inline constexpr ULPattern kSystemItemKey = "06.0e.2b.34.02.xx.01.xx.0d.01.03.01";
inline constexpr ULPattern kEssenceElementKey = "06.0e.2b.34.01.02.01.xx.0d.01.03.01";
inline constexpr ULPattern kEncryptedTripletKey = "06.0e.2b.34.02.04.01.xx.0d.01.03.01.02.7e.01.00";
inline constexpr ULPattern kFillKey = "06.0e.2b.34.01.01.01.xx.03.01.02.10.01.00.00.00";

/// Of a header, a body or a footer partition.
constexpr bool IsPartitionPackKey(const UL& key) {
  constexpr ULPattern kPackKey = "06.0e.2b.34.02.05.01.xx.0d.01.02.01.01.xx.xx.00";
  return kPackKey.Matches(key) && key[13] >= 2 && key[13] <= 4;
}

constexpr bool IsHeaderMetadataKey(const UL& key) {
  return kStructuralSetKey.Matches(key) || kCryptoFrameworkKey.Matches(key) || kCryptoContextKey.Matches(key);
}

/// Of anything that a content package is made of. An encrypted triplet has the key of a system item.
constexpr bool IsItemKey(const UL& key) { return kSystemItemKey.Matches(key) || kEssenceElementKey.Matches(key); }

/// What tells the items of a content package apart; an essence element has its track's number here.
constexpr uint32_t ItemNumberOf(const UL& key) {
  return uint32_t{key[12]} << 24 | uint32_t{key[13]} << 16 | uint32_t{key[14]} << 8 | key[15];
}

}  // namespace drevo::mxf
