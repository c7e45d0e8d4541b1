/*
 * Writes a date and time as text and reads them back. Reading splits the text at its last blank:
 * the part after it is scanned from right to left into milliseconds since midnight, and the date
 * is read from the start of the text. Because that scan stays below one day, `ParseDateTime` can
 * divide the result into fields without further checks.
 */
#include "core/value/date_time.h"

#include <array>
#include <optional>

#include "platform/text/case.h"
#include "platform/text/format.h"
#include "platform/text/number.h"

namespace drevo {
namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

// The values index `kMillisecondsPer` and rise from right to left. `kLast` is the rightmost
// number, scaled as seconds until the scan shows whether it meant minutes.
enum Field { kLast, kSeconds, kMinutes, kHours };

/// The field that a unit letter follows.
std::optional<Field> FieldOfUnit(char16_t c) {
  switch (ToLower(c)) {
    case u'h': return kHours;
    case u'm': return kMinutes;
    case u's': return kSeconds;
    default: return std::nullopt;
  }
}

/// A number read from right to left, of any length, before it is known whether it is whole or a fraction.
class BackwardNumber {
 public:
  void Prepend(int digit) {
    // The remainders keep a number of any length from overflowing.
    whole_ = (whole_ + digit * weight_) % kSecondsPerDay;
    weight_ = weight_ * 10 % kSecondsPerDay;
    // Each new digit pushes the earlier ones a place down: ".125" read backwards gives 5000, 2500,
    // 1250, which rounds to 125 ms. Digits beyond the fourth place fall off.
    tenThousandths_ = digit * 1000 + tenThousandths_ / 10;
  }

  /// Modulo the seconds of a day, which is all that matters of any field.
  int64_t Whole() const { return whole_; }
  int64_t FractionInMilliseconds() const { return (tenThousandths_ + 5) / 10; }

 private:
  int64_t whole_ = 0;
  int64_t weight_ = 1;
  int64_t tenThousandths_ = 0;
};

/// The milliseconds since midnight. Fields are told apart by their place from the right, or by their unit letters.
int64_t ParseTimeOfDay(std::u16string_view word) {
  constexpr int64_t kMillisecondsPer[] = {1000, 1000, 60'000, 3'600'000};
  int64_t total = 0;
  bool endsInMinutes = true;
  size_t field = kLast;
  BackwardNumber number;

  for (size_t i = word.size(); i-- > 0;) {
    const char16_t c = word[i];
    const std::optional<Field> unit = FieldOfUnit(c);
    if (IsAsciiDigit(c)) number.Prepend(c - u'0');
    // Characters without a meaning are skipped, but the leftmost one must go on to close the last
    // number.
    if (i > 0 && !unit && c != u':' && c != u'.') continue;

    const bool isFraction = field == kLast && c == u'.';
    if (isFraction) {
      total += number.FractionInMilliseconds();
    } else if (field <= kHours) {
      total += number.Whole() * kMillisecondsPer[field];
    }
    total %= kSecondsPerDay * 1000;
    if (isFraction || unit || field == kHours) endsInMinutes = false;
    // A whole last number already was the seconds, so the next place is minutes; after a fraction
    // the seconds are still to come.
    if (field == kLast && !isFraction) field = kSeconds;
    // A letter stands to the right of its number, so it names the field read next.
    field = unit ? size_t{*unit} : field + 1;
    number = {};
  }
  // "12:30" was summed as 12 minutes and 30 seconds, 750,000 ms; times 60 that is 45,000,000 ms,
  // half past twelve.
  return (endsInMinutes ? total * 60 : total) % (kSecondsPerDay * 1000);
}

std::optional<std::array<uint16_t, 3>> ScanThreeNumbers(std::u16string_view text, char16_t separator) {
  std::array<uint16_t, 3> numbers;
  for (size_t i = 0; i < numbers.size(); ++i) {
    const auto [value, length] = ScanInt32(text);
    if (length == 0) return std::nullopt;
    numbers[i] = static_cast<uint16_t>(value);
    // Nothing is checked after the third number, so a time may follow the date.
    if (i + 1 == numbers.size()) break;
    if (!text.substr(length).starts_with(separator)) return std::nullopt;
    text.remove_prefix(length + 1);
  }
  return numbers;
}

DateTime ParseDate(std::u16string_view text) {
  // With '-' the year leads; with '/' or '.' the day does.
  if (const auto date = ScanThreeNumbers(text, u'-'))
    return {.year = (*date)[0], .month = (*date)[1], .day = (*date)[2]};
  for (const char16_t separator : {u'/', u'.'}) {
    if (const auto date = ScanThreeNumbers(text, separator)) {
      return {.year = (*date)[2], .month = (*date)[1], .day = (*date)[0]};
    }
  }
  return {};
}

}  // namespace

std::u16string FormatDateTime(const DateTime& value, bool timeOnly) {
  std::u16string text;
  if (value.year != 0 && !timeOnly) text = FormatWide("%04d-%02d-%02d ", value.year, value.month, value.day);
  text += FormatWide("%02d:%02d:%02d", value.hour, value.minute, value.second);
  if (value.milliseconds != 0) text += FormatWide(".%03d", value.milliseconds);
  return text;
}

DateTime ParseDateTime(std::u16string_view text, bool timeOnly) {
  const size_t lastBlank = text.find_last_of(u" \t\r\n");
  // The blank stays at the head of the word, where the scan ignores it. A blank at index 0 leaves
  // `timeStart` at 0, so no date is looked for.
  const size_t timeStart = lastBlank == text.npos ? 0 : lastBlank;
  const int64_t milliseconds = ParseTimeOfDay(text.substr(timeStart));

  DateTime value = timeStart > 0 && !timeOnly ? ParseDate(text) : DateTime();
  value.hour = static_cast<uint16_t>(milliseconds / 3'600'000);
  value.minute = static_cast<uint16_t>(milliseconds / 60'000 % 60);
  value.second = static_cast<uint16_t>(milliseconds / 1000 % 60);
  value.milliseconds = static_cast<uint16_t>(milliseconds % 1000);
  return value;
}

}  // namespace drevo
