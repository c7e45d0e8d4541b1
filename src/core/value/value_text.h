// The text forms of booleans, numbers, measures and GUIDs, as options and information are written.
// Parsing never fails: text that does not fit reads as zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drevo/guid.h"

namespace drevo {

/// True for "true", "yes", "only", "on" and "y" in any case, and for a leading integer above 0.
bool ParseBoolText(std::u16string_view text);

/// The leading integer: hexadecimal after "0x", octal after "0", saturating. "true" is 1.
int64_t ParseIntText(std::u16string_view text);

/// As `ParseIntText`, but up to UINT64_MAX; a negative number gives its two's complement.
uint64_t ParseUIntText(std::u16string_view text);

/// The leading number; "50%" is 0.5 and "true" is 1.
double ParseDoubleText(std::u16string_view text);

/// Fixed-point form, with six decimals when `decimals` is negative. With more than two decimals, trailing zeros are
/// dropped down to one digit after the point.
std::u16string FormatDoubleTrimmed(double value, int decimals = -1);

struct IntPair {
  int32_t first = 0;
  int32_t second = 0;
  bool operator==(const IntPair&) const = default;
};

/// Two integers with any one character between them, as in "16:9" or "1920x1080". A missing second number is 0; a text
/// without a digit gives `defaults`.
IntPair ParseIntPair(std::u16string_view text, IntPair defaults = {});

/// A number with a unit: "1.50", "50.000%", "12px", "10pt". A percentage is not scaled.
struct Measure {
  enum class Unit { kPlain, kPercent, kPixels, kPoints };

  double amount = 0;
  Unit unit = Unit::kPlain;
  bool operator==(const Measure&) const = default;
};

Measure ParseMeasure(std::u16string_view text);
std::u16string FormatMeasure(Measure measure);

/// Exactly sixteen pairs of hexadecimal digits, with anything between the pairs; else the null GUID.
GUID ParseGuidText(std::u16string_view text);

/// The registry form: "{D6FC798C-B43E-43EB-B135-5F87CF93B984}".
std::u16string FormatGuid(const GUID& guid);

}  // namespace drevo
