/*
 * Formats in at most two passes: a stack buffer takes short results, and a longer one is printed
 * again into a string of the length that the first pass reported.
 */
#include "platform/text/format.h"

#include <cstdarg>
#include <cstdio>

#include "platform/text/c_locale.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

[[gnu::format(printf, 1, 0)]] std::string FormatArguments(const char* format, va_list arguments) {
  const ScopedCLocale locale;
  char brief[128];
  // Printing uses up a `va_list`, so the first pass gets a copy and the second still has the
  // original.
  va_list firstTry;
  va_copy(firstTry, arguments);
  const int length = std::vsnprintf(brief, sizeof brief, format, firstTry);
  va_end(firstTry);
  if (length < 0) return {};
  // The length leaves out the terminator: 127 characters fit, 128 do not.
  if (length < std::ssize(brief)) return std::string(brief, length);

  std::string text(length, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  return text;
}

}  // namespace

std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatArguments(format, arguments);
  va_end(arguments);
  return text;
}

std::u16string FormatWide(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatArguments(format, arguments);
  va_end(arguments);
  return ToUtf16(text);
}

}  // namespace drevo
