/*
 * Computes dot products for many pairs of element types with one scalar loop. Elements() turns a
 * vector into strided views of real numbers, two for a complex vector, and the Dot overloads
 * reduce complex products to real ones over these views. The result is stored as it is, or scaled
 * and rounded to 32 bits under a fixed rounding mode.
 */
#include "primitives/resample/general_dot_product.h"

#include "primitives/rounding_scope.h"
#include "primitives/unaligned.h"

namespace drevo {
namespace {

/// One part of each element of a vector: all of a real element, or half of a complex one.
template <typename T>
struct Strand {
  // The start is untyped and the stride is in bytes, so that a view can step over the other half
  // of a complex element.
  const void* first;
  size_t stride;

  T operator[](size_t i) const { return Load<T>(static_cast<const std::byte*>(first) + i * stride); }
};

template <typename T>
Strand<T> Elements(const T* vector) {
  return {vector, sizeof(T)};
}

template <typename T>
Complex<Strand<T>> Elements(const Complex<T>* vector) {
  const auto* bytes = reinterpret_cast<const std::byte*>(vector);
  // For Complex<int16_t> both strides are 4 bytes, and the imaginary view starts 2 bytes in.
  return {{bytes, sizeof(Complex<T>)}, {bytes + sizeof(T), sizeof(Complex<T>)}};
}

template <typename Sum, typename A, typename B>
Sum Dot(Strand<A> a, Strand<B> b, size_t count) {
  Sum partial[4] = {};
  // Both factors are converted before they are multiplied, so 16-bit products are formed in 64
  // bits. Product i goes to partial sum i % 4; for floating-point sums this grouping is part of
  // the result.
  for (size_t i = 0; i < count; ++i) partial[i % 4] += static_cast<Sum>(a[i]) * static_cast<Sum>(b[i]);
  return (partial[0] + partial[2]) + (partial[1] + partial[3]);
}

// No overload takes a complex `a` with a real `b`, so a mixed product has its real vector first.
template <typename Sum, typename A, typename B>
Complex<Sum> Dot(Strand<A> a, Complex<Strand<B>> b, size_t count) {
  return {Dot<Sum>(a, b.re, count), Dot<Sum>(a, b.im, count)};
}

template <typename Sum, typename A, typename B>
Complex<Sum> Dot(Complex<Strand<A>> a, Complex<Strand<B>> b, size_t count) {
  const Complex<Sum> ofReal = Dot<Sum>(a.re, b, count);
  const Complex<Sum> ofImaginary = Dot<Sum>(a.im, b, count);
  // For 1 + 2i times 3 + 4i, `ofReal` is {3, 4} and `ofImaginary` {6, 8}, which gives {-5, 10}.
  return {ofReal.re - ofImaginary.im, ofReal.im + ofImaginary.re};
}

/// The processor's conversion gives INT32_MIN for a NaN and for all that is out of range.
int32_t ScaleToInt32(double sum, double factor) {
  const double scaled = sum * factor;
  // Only the upper side needs a test: what is too low gets INT32_MIN from the conversion, and a
  // NaN fails the comparison and gets it too. The conversion follows the current rounding mode.
  return scaled > INT32_MAX ? INT32_MAX : _mm_cvtsd_si32(_mm_set_sd(scaled));
}

Complex<int32_t> ScaleToInt32(Complex<double> sum, double factor) {
  return {ScaleToInt32(sum.re, factor), ScaleToInt32(sum.im, factor)};
}

// Kept out of line so that the arithmetic stays within the caller's RoundingScope; once inlined,
// it could be moved across the change of mode.
template <typename A, typename B, typename Result>
[[gnu::noinline]] void StoreScaledDot(const A* a, const B* b, size_t count, Result* result, double factor) {
  Store<Result>(result, ScaleToInt32(Dot<double>(Elements(a), Elements(b), count), factor));
}

/// Only for its type: that of a number's parts.
template <typename T>
T PartOf(T);
// Preferred for complex numbers as the more specialised overload. Neither has a body, since both
// are used only inside decltype.
template <typename T>
T PartOf(Complex<T>);

}  // namespace

template <typename A, typename B, typename Result>
void DotProductKernel(const A* a, const B* b, size_t count, Result* result) {
  // The result's part type is the type of the sums: float for Complex<float>, int64_t for int64_t.
  Store<Result>(result, Dot<decltype(PartOf(*result))>(Elements(a), Elements(b), count));
}

template <typename A, typename B, typename Result>
void DotProductKernelScaled(const A* a, const B* b, size_t count, Result* result, const double* factor) {
  // Must come before the sum too, as the additions also round by the current mode.
  const RoundingScope nearest(FloatRounding::kNearest);
  StoreScaledDot(a, b, count, result, *factor);
}

// The templates are defined in this file, so other files can link only to the combinations
// instantiated here.
template void DotProductKernel(const float*, const Complex<float>*, size_t, Complex<double>*);
template void DotProductKernel(const Complex<float>*, const Complex<float>*, size_t, Complex<double>*);
template void DotProductKernel(const float*, const Complex<float>*, size_t, Complex<float>*);
template void DotProductKernel(const Complex<float>*, const Complex<float>*, size_t, Complex<float>*);
template void DotProductKernel(const double*, const double*, size_t, double*);
template void DotProductKernel(const double*, const Complex<double>*, size_t, Complex<double>*);
template void DotProductKernel(const Complex<double>*, const Complex<double>*, size_t, Complex<double>*);
template void DotProductKernel(const int16_t*, const int16_t*, size_t, int64_t*);
template void DotProductKernel(const int16_t*, const Complex<int16_t>*, size_t, Complex<int64_t>*);
template void DotProductKernel(const Complex<int16_t>*, const Complex<int16_t>*, size_t, Complex<int64_t>*);

template void DotProductKernelScaled(const int32_t*, const int32_t*, size_t, int32_t*, const double*);
template void DotProductKernelScaled(const int16_t*, const int32_t*, size_t, int32_t*, const double*);
template void DotProductKernelScaled(const int32_t*, const Complex<int32_t>*, size_t, Complex<int32_t>*, const double*);
template void DotProductKernelScaled(const Complex<int32_t>*, const Complex<int32_t>*, size_t, Complex<int32_t>*,
                                     const double*);

}  // namespace drevo
