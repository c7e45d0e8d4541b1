// Reading the number at the start of a text by the rules of strtoll and strtod in the "C" locale: white space and a
// sign may lead, and reading stops at the first character that does not fit. The text needs no terminator.
#pragma once

#include <cstdint>
#include <string_view>

namespace drevo {

template <class T>
struct Scanned {
  T value = 0;
  /// The characters used, leading white space included. 0, like the value, when the text starts with no number.
  size_t length = 0;
};

/// As a base: "0x" leads a hexadecimal number, "0" an octal one. The other bases are 2 to 16.
inline constexpr int kAutoBase = 0;

/// Saturates at the 32-bit limits.
Scanned<int32_t> ScanInt32(std::u16string_view text, int base = 10);
Scanned<int32_t> ScanInt32(std::string_view text, int base = 10);

/// Saturates at the 64-bit limits.
Scanned<int64_t> ScanInt64(std::u16string_view text, int base = 10);
Scanned<int64_t> ScanInt64(std::string_view text, int base = 10);

/// Saturates at UINT64_MAX; a negative number gives its two's complement.
Scanned<uint64_t> ScanUInt64(std::u16string_view text, int base = 10);
Scanned<uint64_t> ScanUInt64(std::string_view text, int base = 10);

/// Also reads hexadecimal numbers, "inf" and "nan". Allocates only for a number of more than 63 characters.
Scanned<double> ScanDouble(std::u16string_view text);
Scanned<double> ScanDouble(std::string_view text);

}  // namespace drevo
