#include "props/value_lists.h"

#include <algorithm>

#include "platform/text/ascii.h"
#include "platform/text/number.h"
#include "props/markup_text.h"

namespace drevo {

std::vector<double> ParseDoubleList(std::u16string_view text) {
  const auto isSeparator = [](char16_t c) { return IsAsciiBlank(c) || c == u';' || c == u','; };
  std::vector<double> values;
  while (!text.empty()) {
    const auto [value, length] = ScanDouble(text);
    values.push_back(value);
    text.remove_prefix(length);
    TakeUntil(text, isSeparator);
    TakeUntil(text, [&](char16_t c) { return !isSeparator(c); });
  }
  return values;
}

std::vector<int32_t> ParseIntList(std::u16string_view text, bool unique) {
  std::vector<int32_t> values;
  while (!text.empty()) {
    const auto [value, length] = ScanInt32(text, kAutoBase);
    if (!unique || std::ranges::find(values, value) == values.end()) values.push_back(value);
    // Where no number stands, the first character is a separator even if it is a '-'.
    text.remove_prefix(std::max<size_t>(length, 1));
    TakeUntil(text, [](char16_t c) { return IsAsciiDigit(c) || c == u'-'; });
  }
  return values;
}

std::optional<std::array<int32_t, 4>> ParseFourInts(std::u16string_view text) {
  const std::vector<int32_t> v = ParseIntList(text);
  switch (v.size()) {
    case 0: return std::nullopt;
    case 1: return std::array{v[0], v[0], v[0], v[0]};
    case 2: return std::array{v[0], v[1], v[0], v[1]};
    case 3: return std::array{v[0], v[1], v[0], v[2]};
    default: return std::array{v[0], v[1], v[2], v[3]};
  }
}

}  // namespace drevo
