// printf into a string: checked by the compiler, never truncated, and independent of the host's locale.
// 64-bit integers take PRId64 and its kin; a UTF-16 argument goes in as `ToUtf8(text).c_str()`.
#pragma once

#include <cinttypes>
#include <string>

namespace drevo {

[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);
[[gnu::format(printf, 1, 2)]] std::u16string FormatWide(const char* format, ...);

}  // namespace drevo
