// The builds of the byte-order kernel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drevo {

/// Reverses the bytes of each element of `elementBytes`: 2, 4 or 8. `src` and `dst` may be the same.
void SwapBytes_Generic(const uint8_t* src, uint8_t* dst, size_t bytes, int elementBytes);
void SwapBytes_Ssse3(const uint8_t* src, uint8_t* dst, size_t bytes, int elementBytes);

}  // namespace drevo
