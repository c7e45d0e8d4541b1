// The two arithmetics behind transform.h.
#pragma once

#include <cstdint>

namespace drevo::internal {

// These dereference their pointers without a test; the entry points in transform.cpp turn null
// away first.
void DequantizeDvBlock_Generic(int16_t* block, const int16_t* weights, int32_t q);
void DvIdct8x8_Generic(int16_t* block);
void DvIdct8x8Sparse_Generic(int16_t* block);
void DvIdct248_Generic(int16_t* block);

// Levels 1 to 4. `q` is cut to 16 bits here.
void DequantizeDvBlock_Vector(int16_t* block, const int16_t* weights, int32_t q);
void DvIdct8x8_Vector(int16_t* block);
void DvIdct8x8Sparse_Vector(int16_t* block);
void DvIdct248_Vector(int16_t* block);

}  // namespace drevo::internal
