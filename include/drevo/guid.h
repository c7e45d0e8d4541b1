// The identifiers of classes and interfaces.
#pragma once

#include <cstdint>

namespace drevo {

struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

/// The identifier with the given text, such as "D6FC798C-B43E-43EB-B135-5F87CF93B984" (upper case, no braces).
consteval GUID MakeGuid(const char (&text)[37]) {
  const char* next = text;
  const auto read = [&next](int digits) {
    if (*next == '-') ++next;
    uint32_t value = 0;
    for (; digits > 0; --digits, ++next) value = value * 16 + (*next <= '9' ? *next - '0' : *next - 'A' + 10);
    return value;
  };
  GUID guid{read(8), static_cast<uint16_t>(read(4)), static_cast<uint16_t>(read(4)), {}};
  for (uint8_t& byte : guid.data4) byte = static_cast<uint8_t>(read(2));
  return guid;
}

}  // namespace drevo
