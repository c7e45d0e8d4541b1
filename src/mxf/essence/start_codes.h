// The start codes, 00 00 01 and one byte, that divide MPEG and H.264 streams.
#pragma once

#include <cstring>

#include "mxf/klv/ul.h"

namespace drevo::mxf {

inline constexpr size_t kStartCodePrefixSize = 3;
inline constexpr size_t kStartCodeSize = 4;

/// `bytes` from their first whole start code on; empty when there is none.
inline ByteView FindStartCode(ByteView bytes) {
  if (bytes.size() < kStartCodeSize) return {};
  const void* found = memmem(bytes.data(), bytes.size() - 1, "\0\0\1", kStartCodePrefixSize);
  return found ? bytes.subspan(static_cast<const uint8_t*>(found) - bytes.data()) : ByteView();
}

/// The next one behind the start code that `bytes` begin with.
inline ByteView NextStartCode(ByteView bytes) { return FindStartCode(bytes.subspan(kStartCodePrefixSize)); }

/// The first one that ends in `code`.
inline ByteView FindStartCode(ByteView bytes, uint8_t code) {
  bytes = FindStartCode(bytes);
  while (!bytes.empty() && bytes[kStartCodePrefixSize] != code) bytes = NextStartCode(bytes);
  return bytes;
}

}  // namespace drevo::mxf
