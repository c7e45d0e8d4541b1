/*
 * Folds case through a table of runs of capitals, and builds the comparisons and searches on a
 * single test of whether two units are the same letter. Units from 0x80 up are looked up in the
 * table, while narrow characters and ASCII units are lowered by arithmetic in the header. One unit
 * becomes one unit, so a lowered text keeps its length and texts of different lengths are never
 * equal.
 */
#include "platform/text/case.h"

#include <algorithm>

namespace drevo {
namespace {

/// Every `step`-th unit from `first` to `last` is a capital whose small letter lies `distance` units on.
struct Capitals {
  char16_t first;
  // The lookup searches by this field, so the runs must stand in ascending order and must not
  // overlap.
  char16_t last;
  int step;
  // Negative where the small letter comes first: 0x0178 - 121 is 0x00FF.
  int distance;
};

// clang-format off
constexpr Capitals kCapitals[] = {
    // Latin
    {0x00C0, 0x00D6, 1, 32}, {0x00D8, 0x00DE, 1, 32}, {0x0100, 0x012E, 2, 1}, {0x0132, 0x0136, 2, 1},
    {0x0139, 0x0147, 2, 1}, {0x014A, 0x0176, 2, 1}, {0x0178, 0x0178, 1, -121}, {0x0179, 0x017D, 2, 1},
    {0x018F, 0x018F, 1, 202}, {0x01A0, 0x01A4, 2, 1}, {0x01AF, 0x01AF, 1, 1}, {0x01CD, 0x01DB, 2, 1},
    {0x01DE, 0x01EE, 2, 1}, {0x01F8, 0x021E, 2, 1}, {0x0222, 0x0232, 2, 1},
    // Greek
    {0x0386, 0x0386, 1, 38}, {0x0388, 0x038A, 1, 37}, {0x038C, 0x038C, 1, 64}, {0x038E, 0x038F, 1, 63},
    {0x0391, 0x03A1, 1, 32}, {0x03A3, 0x03AB, 1, 32}, {0x03D8, 0x03EE, 2, 1},
    // Cyrillic
    {0x0400, 0x040F, 1, 80}, {0x0410, 0x042F, 1, 32}, {0x0460, 0x0480, 2, 1}, {0x048A, 0x04BE, 2, 1},
    {0x04C0, 0x04C0, 1, 15}, {0x04C1, 0x04CD, 2, 1}, {0x04D0, 0x052E, 2, 1},
    // Armenian
    {0x0531, 0x0556, 1, 48},
    // Latin with further marks, and full-width Latin
    {0x1E00, 0x1E94, 2, 1}, {0x1EA0, 0x1EFE, 2, 1}, {0xFF21, 0xFF3A, 1, 32},
};
// clang-format on

constexpr auto kSameLetter = [](auto a, auto b) { return a == b || ToLower(a) == ToLower(b); };

template <class Char>
std::basic_string<Char> LowerCased(std::basic_string_view<Char> text) {
  std::basic_string<Char> lower(text);
  for (Char& c : lower) c = ToLower(c);
  return lower;
}

template <class View>
size_t Find(View text, View wanted, size_t from) {
  if (from > text.size()) return View::npos;
  const auto found = std::search(text.begin() + from, text.end(), wanted.begin(), wanted.end(), kSameLetter);
  // An empty `wanted` is found at `from` itself, even at the very end, where the iterator equals
  // `text.end()` without meaning a failure.
  return found == text.end() && !wanted.empty() ? View::npos : found - text.begin();
}

}  // namespace

char16_t ToLowerBeyondAscii(char16_t c) {
  // Finds the first run that ends at or after `c`, the only one that can contain it.
  const auto* run = std::ranges::lower_bound(kCapitals, c, {}, &Capitals::last);
  // With a step of 2 the small letters lie inside the run: 0x0101 is 1 past 0x0100, so the
  // remainder is 1 and it stays as it is.
  const bool isCapital = run != std::end(kCapitals) && c >= run->first && (c - run->first) % run->step == 0;
  return isCapital ? static_cast<char16_t>(c + run->distance) : c;
}

std::u16string ToLower(std::u16string_view text) { return LowerCased(text); }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) { return std::ranges::equal(a, b, kSameLetter); }
bool EqualsNoCase(std::string_view a, std::string_view b) { return std::ranges::equal(a, b, kSameLetter); }

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const auto [inA, inB] = std::ranges::mismatch(a, b, kSameLetter);
  if (inA == a.end()) return inB == b.end() ? 0 : -1;
  // Cannot be zero, since `kSameLetter` has just told these two units apart.
  return inB == b.end() ? 1 : ToLower(*inA) - ToLower(*inB);
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  // `substr` stops at the end of a shorter text, whose length then differs from the prefix's.
  return EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix) {
  // The sizes are compared first because the subtraction would wrap for a suffix longer than the
  // text.
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

size_t FindNoCase(std::u16string_view text, std::u16string_view wanted, size_t from) {
  return Find(text, wanted, from);
}

bool ContainsNoCase(std::u16string_view text, std::u16string_view wanted) { return Find(text, wanted, 0) != text.npos; }
bool ContainsNoCase(std::string_view text, std::string_view wanted) { return Find(text, wanted, 0) != text.npos; }

}  // namespace drevo
