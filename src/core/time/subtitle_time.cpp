/*
 * Walks the text from hours to hundredths, adding each field's share to a checked total.
 */
#include "core/time/subtitle_time.h"

#include "platform/text/number.h"

namespace drevo {

std::optional<Time> ParseSubtitleTime(std::string_view text) {
  constexpr Time kHundredth = kSecond / 100;
  Time total = 0;
  for (const Time unit : {3600 * kSecond, 60 * kSecond, kSecond, kHundredth}) {
    size_t end = text.find(':');
    // A ':' is preferred, so '.' can end the seconds only where no ':' follows.
    if (unit == kSecond && end == text.npos) end = text.find('.');
    const bool endsTheText = end == text.npos;
    // Fails when a field is missing and when a fifth follows.
    if (endsTheText != (unit == kHundredth)) return std::nullopt;

    Time share = 0;
    if (__builtin_mul_overflow(ScanInt32(text.substr(0, end)).value, unit, &share)) return std::nullopt;
    if (__builtin_add_overflow(total, share, &total)) return std::nullopt;
    if (!endsTheText) text.remove_prefix(end + 1);
  }
  return total;
}

}  // namespace drevo
