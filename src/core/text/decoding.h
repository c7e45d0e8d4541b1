// Text whose encoding has to be told from its bytes: downloaded pages and compiled-in resources.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace drevo {

/// Goes by a byte-order mark, an XML declaration or the zero bytes of UTF-16; failing those it tries UTF-8 and then
/// Windows-1252. The mark of UTF-16 is dropped, any other stays as U+FEFF. Empty when nothing fits.
std::u16string DecodeTextAutoDetect(std::string_view bytes);

/// A row of a constant table, kept by the code that needs the text.
struct TextResource {
  std::u16string_view type;
  uint16_t id = 0;
  std::string_view bytes;
  bool wide = false;  ///< The bytes are UTF-16LE, up to their first zero unit. Otherwise their encoding is detected.
};

/// Nothing when the resource is missing, empty or cannot be decoded.
std::optional<std::u16string> LoadResourceText(std::span<const TextResource> table, std::u16string_view type,
                                               uint16_t id);

}  // namespace drevo
