/*
 * Encodes text as CEA-608 byte pairs at the end of the caller's block. Text is wrapped into rows;
 * each row gets a preamble that places it, then its characters, two basic ones to a pair where
 * possible. Pairs pass through AppendPair, which sets the parity, so the other methods work with
 * plain codes. Timed items put a header with time and length before such pairs.
 */
#include "captions/text/cea608_writer.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "platform/text/ascii.h"
#include "primitives/unaligned.h"

namespace drevo {
namespace {

constexpr int kRows = 15;
constexpr size_t kColumns = 32;

constexpr uint16_t Pair(size_t first, size_t second) { return static_cast<uint16_t>(first | second << 8); }

/// Where the basic set differs from ASCII.
constexpr std::u16string_view kBasicCharacters = u"’áéíóúç÷Ññ█";
// Matches kBasicCharacters by position, so both must change together.
constexpr uint8_t kBasicCodes[] = {0x27, 0x2A, 0x5C, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

constexpr uint8_t kSpecialPrefix = 0x11;

// The character at index n has the code `firstCode` + n: "½", at 2 in the first set, is 0x32
// behind 0x11.
struct TwoByteSet {
  uint8_t prefix;
  uint8_t firstCode;
  std::u16string_view characters;
};
constexpr TwoByteSet kTwoByteSets[] = {
    {kSpecialPrefix, 0x30, u"®°½¿™¢£♪à\u00A0èâêîôû"},
    {0x12, 0x20, u"ÁÉÓÚÜü´¡*‘-©℠·“”ÀÂÇÈÊËëÎÏïÔÙùÛ«»"},
    {0x13, 0x20, u"ÃãÍÌìÒòÕõ{}\\^_|~ÄäÖöß¥¤¦ÅåØø┌┐└┘"},
};

// Expects the top bit clear: 0x14 has two bits set and becomes 0x94, 0x2C has three and stays.
uint8_t WithOddParity(uint8_t byte) { return std::popcount(byte) % 2 == 0 ? byte | 0x80 : byte; }

/// Whether the word behind the space at `index` has room on a row that is filled up to `column`.
bool WordFits(std::u16string_view text, size_t index, size_t column) {
  // Looking 32 characters ahead is enough, as a longer word fits on no row. With the space at
  // column 26, five letters fit (26 + 1 + 5 = 32) and six do not.
  const std::u16string_view rest = text.substr(index + 1, kColumns);
  return column + 1 + std::min(rest.find_first_of(u" \n"), rest.size()) <= kColumns;
}

/// A text that ends with a line break ends with an empty row.
std::vector<std::u16string_view> WrapIntoRows(std::u16string_view text) {
  std::vector<std::u16string_view> rows;
  for (bool more = !text.empty(); more;) {
    // Blank lines vanish here too. Any text left now starts with a character that the row takes,
    // so the loop always advances.
    text.remove_prefix(std::min(text.find_first_not_of(u" \n"), text.size()));
    size_t end = 0;
    while (end < std::min(text.size(), kColumns) && text[end] != '\n' &&
           (text[end] != ' ' || WordFits(text, end, end))) {
      ++end;
    }
    rows.push_back(text.substr(0, end));
    more = end < text.size();
    text.remove_prefix(end);
  }
  return rows;
}

}  // namespace

// ASCII comes last because some of its codes mean other characters here: 0x2A is "á", so "*" must
// be found in an extended set first.
uint16_t CharTo608(char16_t character) {
  if (const size_t at = kBasicCharacters.find(character); at != kBasicCharacters.npos) return kBasicCodes[at];
  for (const TwoByteSet& set : kTwoByteSets) {
    const size_t at = set.characters.find(character);
    if (at != set.characters.npos) return Pair(set.prefix, set.firstCode + at);
  }
  return IsAsciiPrintable(character) ? character : 0;
}

int CountCaptionRows(std::u16string_view text) { return static_cast<int>(WrapIntoRows(text).size()); }

void MCaption608Writer::AppendPair(uint16_t pair) {
  block_.push_back(WithOddParity(pair & 0xFF));
  block_.push_back(WithOddParity(pair >> 8));
}

void MCaption608Writer::AppendPreamble(int row) {
  constexpr uint8_t kRowNumbers[kRows] = {2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 0, 6, 7, 8, 9};
  // Two rows can share a first byte, and the second tells them apart: row 14 has the number 9,
  // which gives 0x14 and 0x60.
  if (row >= 0 && row < kRows) AppendPair(Pair(0x10 + kRowNumbers[row] / 2, kRowNumbers[row] % 2 ? 0x60 : 0x40));
}

void MCaption608Writer::AppendText(std::u16string_view text) {
  const std::vector<std::u16string_view> rows = WrapIntoRows(text);
  // Two rows start at 15 - 2 = 13. Fifteen start at 15, which wraps to 0. With more, the last
  // still lands on 14.
  size_t row = kRows - rows.size() % kRows;
  for (const std::u16string_view characters : rows) {
    AppendPreamble(static_cast<int>(row++ % kRows));
    AppendRow(characters);
  }
}

void MCaption608Writer::AppendRow(std::u16string_view row) {
  uint16_t pending = 0;  // A basic character that waits for a second one to share its pair.
  uint16_t previous = 0;
  const auto flush = [&] {
    if (pending) AppendPair(std::exchange(pending, 0));
  };
  for (const char16_t character : row) {
    // A character that CEA-608 lacks gives 0: it fills up the pair of a waiting character, or else
    // writes nothing.
    const uint16_t code = CharTo608(character);
    if (code > UINT8_MAX) {
      flush();
      if ((code & 0xFF) != kSpecialPrefix) {
        AppendPair(' ');  // An extended character replaces the one before it.
      } else if (code == previous) {
        AppendPair(kResumeDirectCaptioning);  // Decoders take a code that comes twice running for a safety copy.
      }
      AppendPair(code);
    } else if (pending) {
      AppendPair(Pair(std::exchange(pending, 0), code));
    } else {
      pending = code;
    }
    // Skipping 0 keeps two equal special characters recognised when only an unsupported one stood
    // between them.
    if (code) previous = code;
  }
  flush();
}

void MCaption608Writer::AppendTimedText(Time start, Time end, std::u16string_view text) {
  if (text.empty() || start < 0 || end < start) return;
  AppendTimedItem(start, kResumeDirectCaptioning, text);
  AppendTimedItem(end, kEraseDisplayedMemory, {});
}

void MCaption608Writer::AppendTimedItem(Time time, uint16_t command, std::u16string_view text) {
  const size_t header = block_.size();
  const size_t pairs = header + sizeof(Time) + sizeof(uint32_t);
  // The header is filled in last, when the length is known, and by index, since appending may move
  // the block. An erasing item is 12 bytes of header and 2 of pairs.
  block_.resize(pairs);
  AppendPair(command);
  AppendText(text);
  Store(&block_[header], time);
  Store(&block_[header + sizeof(Time)], static_cast<uint32_t>(block_.size() - pairs));
}

}  // namespace drevo
