// A calendar date with a time of day, and its text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drevo {

/// A year of 0 means that there is no date.
struct DateTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;  ///< Has no text form.
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
  bool operator==(const DateTime&) const = default;
};

/// "2016-11-05 12:30:15.500". The date is left out when there is none, and so are milliseconds of 0.
std::u16string FormatDateTime(const DateTime& value, bool timeOnly = false);

/// The last word of the text is the time: "12:30:15.5", "1h30m" or "30s"; it wraps at 24 hours. Without hours, fraction
/// and units the smallest field is minutes, so "12:30" is half past twelve. A date may lead, as "2016-11-05",
/// "05/11/2016" or "05.11.2016".
DateTime ParseDateTime(std::u16string_view text, bool timeOnly = false);

}  // namespace drevo
