// Turns text into CEA-608 byte pairs, so that subtitles can travel as closed captions: rows of 32 columns at the bottom
// of the screen, painted on in the first caption channel.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "drevo/records.h"

namespace drevo {

// A pair is a 16-bit value whose low byte is sent first.
inline constexpr uint16_t kEraseDisplayedMemory = 0x2C14;
inline constexpr uint16_t kEraseNonDisplayedMemory = 0x2E14;
inline constexpr uint16_t kResumeDirectCaptioning = 0x2914;

/// One byte for the basic set, a pair for a special or extended character, and 0 for one that CEA-608 lacks.
uint16_t CharTo608(char16_t character);

/// The rows that `text` takes once its words are wrapped; 0 only for an empty text.
int CountCaptionRows(std::u16string_view text);

/// Appends to a block that outlives it.
class MCaption608Writer {
 public:
  explicit MCaption608Writer(std::vector<uint8_t>& block) : block_(block) {}

  /// Gives both bytes odd parity.
  void AppendPair(uint16_t pair);
  /// Moves the cursor to the start of a row from 0 to 14; writes nothing for any other.
  void AppendPreamble(int row);
  /// Lays the text out so that it ends on the last row. A line feed starts a new row.
  void AppendText(std::u16string_view text);

  /// Appends two timed items, one that shows the text at `start` and one that erases it at `end`. An item is a 64-bit
  /// time and a 32-bit byte count, both little-endian, and that many bytes of pairs. Writes nothing for an empty text
  /// and for times that are negative or out of order.
  void AppendTimedText(Time start, Time end, std::u16string_view text);

 private:
  void AppendRow(std::u16string_view row);
  void AppendTimedItem(Time time, uint16_t command, std::u16string_view text);

  std::vector<uint8_t>& block_;
};

}  // namespace drevo
