// Option values that hold several numbers. Only an empty text gives an empty result: what is no number reads as 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace drevo {

/// Numbers separated by blanks, ';' or ','.
std::vector<double> ParseDoubleList(std::u16string_view text);

/// Decimal, "0x" hexadecimal or "0" octal numbers, separated by anything but digits and '-': "1.5" is 1 and 5.
/// With `unique`, a number that comes again is left out.
std::vector<int32_t> ParseIntList(std::u16string_view text, bool unique = false);

/// Four margins from an integer list: "a" is a, a, a, a; "a b" is a, b, a, b; "a b c" is a, b, a, c.
std::optional<std::array<int32_t, 4>> ParseFourInts(std::u16string_view text);

}  // namespace drevo
