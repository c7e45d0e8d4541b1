// Colours and their text form: a name or "#RRGGBB", with the alpha in parentheses unless the colour is opaque.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drevo {

/// Read as a 32-bit word, red is the lowest byte and alpha the highest.
struct Color {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 0;
  bool operator==(const Color&) const = default;
};

/// The colour's name whatever its alpha, or an empty text.
std::u16string_view ColorToName(Color color);

/// "Red", "Red(128)", "#123456" or "#123456(0)".
std::u16string FormatColor(Color color);

/// Reads what `FormatColor` writes, and also "#RGB", "#AARRGGBB", "0xRRGGBB", upper-case "RRGGBB", "Transparent" and an
/// alpha given as a fraction: "red(0.5)". "Default" and an alpha alone stand for `fallback`, as does unreadable text.
Color ParseColor(std::u16string_view text, Color fallback = {});

}  // namespace drevo
