/*
 * Decodes bytes to UTF-16 through iconv, all or nothing: a character set that cannot be opened and
 * a failed conversion both give an empty optional.
 */
#include "platform/text/charset.h"

#include <iconv.h>

#include <cstdint>
#include <memory>

namespace drevo {
namespace {

/// For character sets that spend at least one byte on each UTF-16 unit.
std::optional<std::u16string> Decode(std::string_view bytes, const char* charset) {
  const iconv_t opened = iconv_open("UTF-16LE", charset);
  if (reinterpret_cast<intptr_t>(opened) == -1) return std::nullopt;
  // Closes the descriptor on the failure path too.
  const std::unique_ptr<void, int (*)(iconv_t)> converter(opened, iconv_close);

  // One unit per byte is room enough, so the conversion needs no second round with a larger
  // buffer.
  std::u16string text(bytes.size(), u'\0');
  char* in = const_cast<char*>(bytes.data());
  char* out = reinterpret_cast<char*>(text.data());
  size_t inLeft = bytes.size();
  size_t outLeft = text.size() * sizeof(char16_t);
  if (iconv(converter.get(), &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
  // `outLeft` counts unused bytes, hence the division before the surplus units are cut off.
  text.resize(text.size() - outLeft / sizeof(char16_t));
  return text;
}

}  // namespace

std::optional<std::u16string> DecodeWindows1252(std::string_view bytes) { return Decode(bytes, "CP1252"); }
std::optional<std::u16string> DecodeUtf7(std::string_view bytes) { return Decode(bytes, "UTF-7"); }

}  // namespace drevo
