/*
 * Turns the text of durations and dates into numbers by cutting it up field by field. `TakeField`
 * shortens the text it is given, so its calls must follow the order in which the units are
 * written. Durations come out in 100 ns, dates in whole seconds.
 */
#include "dash/mpd/mpd_time.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/text/strings.h"
#include "platform/text/number.h"

namespace drevo::dash {
namespace {

constexpr size_t kNotFound = std::u16string_view::npos;
constexpr size_t kMaxFractionDigits = 7;
constexpr float kLongestDuration = 1e18f;
constexpr int kFirstYear = 1970;
constexpr int kLastYear = 3000;

/// Takes everything up to and including `unit` off the text, if it is there, and answers what stood before it.
std::optional<std::u16string_view> TakeField(std::u16string_view& text, char16_t unit) {
  const size_t end = text.find(unit);
  if (end == kNotFound) return std::nullopt;
  return std::exchange(text, text.substr(end + 1)).substr(0, end);
}

// An absent field counts as 0, so a caller that must tell the two apart has to look at the
// optional.
double NumberOf(std::optional<std::u16string_view> field) { return field ? ScanInt32(*field).value : 0; }

float FractionOf(std::u16string_view seconds) {
  if (!TakeField(seconds, '.')) return 0;
  // Seven digits reach down to 100 ns and still fit an int32. For "3.5" the digits are "5", and 5
  // * 10,000,000 / 10 gives 5,000,000.
  const std::u16string_view digits = seconds.substr(0, kMaxFractionDigits);
  return static_cast<float>(NumberOf(digits) * kSecond) / static_cast<float>(std::pow(10, digits.size()));
}

std::vector<int32_t> SplitToInts(std::u16string_view text, std::u16string_view separator) {
  std::vector<int32_t> numbers;
  for (const std::u16string& piece : SplitBySubstringToArray(text, separator)) {
    numbers.push_back(ScanInt32(piece).value);
  }
  return numbers;
}

}  // namespace

Time ParseIsoDuration(std::u16string_view text) {
  if (!text.starts_with('P')) return kNoDuration;
  text.remove_prefix(1);
  // Cutting at 'T' first tells months from minutes, which are both 'M'. Without a 'T' the time
  // part is left empty.
  const std::optional<std::u16string_view> beforeTime = TakeField(text, 'T');
  std::u16string_view date = beforeTime ? *beforeTime : std::exchange(text, {});

  if (NumberOf(TakeField(date, 'Y')) != 0 || NumberOf(TakeField(date, 'M')) != 0) return kNoDuration;
  const auto days = TakeField(date, 'D');
  const auto hours = TakeField(text, 'H');
  const auto minutes = TakeField(text, 'M');
  const auto seconds = TakeField(text, 'S');
  // Refuses a date with something left over, and a bare "P" or "PT", which has no field at all.
  if (!date.empty() || !(days || hours || minutes || seconds)) return kNoDuration;

  const double whole = ((NumberOf(days) * 24 + NumberOf(hours)) * 60 + NumberOf(minutes)) * 60 + NumberOf(seconds);
  const float duration = static_cast<float>(whole * kSecond) + FractionOf(seconds.value_or(u""));
  // The range is checked before the cast, because converting a float too large for `Time` is
  // undefined.
  return duration >= 0 && duration < kLongestDuration ? static_cast<Time>(duration) : kNoDuration;
}

std::optional<int64_t> ParseXsDateTime(std::u16string_view text) {
  using namespace std::chrono;
  const std::vector<int32_t> date = SplitToInts(TakeField(text, 'T').value_or(u""), u"-");
  const std::vector<int32_t> time = SplitToInts(text, u":");
  // More than three pieces are accepted, since a zone such as "+02:00" adds a fourth to the time.
  if (date.size() < 3 || time.size() < 3 || date[0] < kFirstYear || date[0] > kLastYear) return std::nullopt;

  const year_month_day calendar = year(date[0]) / date[1] / date[2];
  if (!calendar.ok()) return std::nullopt;
  // For 2016-11-01T10:20:30Z this adds 17,106 days and 37,230 seconds: 1,477,995,630.
  return (sys_days(calendar).time_since_epoch() + hours(time[0]) + minutes(time[1]) + seconds(time[2])).count();
}

}  // namespace drevo::dash
