// Four-character codes and the names of pixel formats. The first character is the code's lowest byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drevo {

/// A code as a `CTextValue` holds it, apart from plain integers.
struct FourccValue {
  uint32_t code = 0;
  bool operator==(const FourccValue&) const = default;
};

/// The four characters, or an empty text unless all are printable ASCII.
std::u16string FourccToText(uint32_t code);

/// The four characters; else the name of an RGB format, such as "RGB24"; else the code in hexadecimal.
std::u16string FourccToName(uint32_t code);

/// The code of a known pixel format, whatever the case of its name; else that of any four characters; else 0.
uint32_t ParsePixelFormatName(std::u16string_view name);

}  // namespace drevo
