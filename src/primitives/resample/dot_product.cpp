/*
 * Forms dot products of 16-bit and float vectors. The checked functions at the end pass through
 * one template, which validates the arguments and stores what a kernel returns. The float kernels
 * are picked through a dispatch table and draw their products from a cursor, so the order of the
 * statements in a kernel is the order of its additions. The 16-bit sum is exact in any order and
 * needs no table.
 */
#include "primitives/resample/dot_product.h"

#include "primitives/dispatch/streaming.h"
#include "primitives/unaligned.h"

namespace drevo {
namespace {

/// Hands out the products of two float vectors from the first to the last.
class Products {
 public:
  Products(const float* a, const float* b, size_t count) : a_(a), b_(b), left_(count) {}

  size_t Left() const { return left_; }

  template <typename Number = float>
  Number One() {
    // With Number = double both factors are widened before they are multiplied, so the product of
    // two floats is exact.
    return Take(1, Number{Load<float>(a_)} * Load<float>(b_));
  }
  __m128 Four() { return Take(4, Load<__m128>(a_) * Load<__m128>(b_)); }
  __m128d TwoAsDoubles() { return Take(2, Widen(a_) * Widen(b_)); }

  /// `sum` plus the next `count` products, one by one.
  template <typename Number>
  Number AddTo(Number sum, size_t count) {
    // `count` must not exceed Left(), or the unsigned `left_` wraps around.
    for (; count > 0; --count) sum += One<Number>();
    return sum;
  }

 private:
  static __m128d Widen(const float* two) { return _mm_cvtps_pd(_mm_castsi128_ps(LoadHalf(two))); }

  // The argument `products` is computed before the pointers move on, so the callers read at the
  // old position.
  template <typename T>
  T Take(size_t count, T products) {
    a_ += count;
    b_ += count;
    left_ -= count;
    return products;
  }

  const float* a_;
  const float* b_;
  size_t left_;
};

bool IsFloatAligned(const float* vector) { return BytesToAlignment(vector) % sizeof(float) == 0; }
// Only meaningful if IsFloatAligned holds, as the division drops a remainder: 12 bytes are 3
// floats, but so are 14.
size_t FloatsToAlignment(const float* vector) { return BytesToAlignment(vector) / sizeof(float); }

// Lanes 0 and 2 are added first, then 1 and 3. Another grouping can round differently.
float SumOfLanes(__m128 lanes) { return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]); }
double SumOfLanes(__m128d low, __m128d high) { return (low[0] + high[0]) + (low[1] + high[1]); }

// The up to 7 products left over are added to the finished total: of 11, eight go through the
// lanes and three follow singly.
[[gnu::flatten]] double DotProductKernel_32f64f_Generic(const float* a, const float* b, size_t count) {
  Products products(a, b, count);
  __m128d low = {};
  __m128d high = {};
  while (products.Left() >= 8) {
    low += products.TwoAsDoubles();
    high += products.TwoAsDoubles();
    low += products.TwoAsDoubles();
    high += products.TwoAsDoubles();
  }
  return products.AddTo(SumOfLanes(low, high), products.Left());
}

// Unlike in the generic kernel, the up to 5 products left over go into a lane before the lanes are
// added up.
[[gnu::flatten]] double DotProductKernel_32f64f_Sse3(const float* a, const float* b, size_t count) {
  Products products(a, b, count);
  __m128d low = {};
  __m128d high = {};
  while (products.Left() >= 6) {
    low += products.TwoAsDoubles();
    high += products.TwoAsDoubles();
    low += products.TwoAsDoubles();
  }
  high[0] = products.AddTo(high[0], products.Left());
  return SumOfLanes(low, high);
}

[[gnu::flatten]] float DotProductKernel_32f_Generic(const float* a, const float* b, size_t count) {
  Products products(a, b, count);
  const size_t head = FloatsToAlignment(b);
  // The second test also keeps the head within the vector. With a head of 3, ten products are
  // summed singly, while twelve make 3 + 8 + 1.
  if (!IsFloatAligned(b) || count < head + 8) return products.AddTo(0.f, count);
  __m128 w = {products.AddTo(0.f, head)};
  __m128 x = {};
  while (products.Left() >= 8) {
    w += products.Four();
    x += products.Four();
  }
  return products.AddTo(SumOfLanes(w + x), products.Left());
}

/// From level 1 on, shorter vectors than this take SumEvenAndOdd.
constexpr size_t kBlockLength = 16;

// The last product of an odd count joins the odd sum: of five, 0 and 2 go to `even`, and 1, 3 and
// 4 to `odd`.
float SumEvenAndOdd(Products products) {
  float even = 0;
  float odd = 0;
  while (products.Left() >= 2) {
    even += products.One();
    odd += products.One();
  }
  return products.AddTo(odd, products.Left()) + even;
}

// How many products a round of SumInBlocks takes; kNone leaves all after the head to the pairs.
enum class Blocks { kNone, kOfSixteen, kOfTwelve };

/// Sums `head` single products, then blocks over groups of four lanes, then pairs, then a last single product.
float SumInBlocks(Products products, size_t head, Blocks blocks) {
  __m128 w = {products.AddTo(0.f, head)};
  __m128 x = {};
  __m128 y = {};
  __m128 z = {};
  // There are enough products for this: the count is at least 16 and the head at most 3.
  if (blocks == Blocks::kOfTwelve) w += products.Four();
  // Blocks of twelve also stop below 16 products. 32 without a head are taken as 4 + 12 + 12, then
  // two pairs.
  while (blocks != Blocks::kNone && products.Left() >= kBlockLength) {
    w += products.Four();
    x += products.Four();
    y += products.Four();
    if (blocks == Blocks::kOfSixteen) z += products.Four();
  }
  while (products.Left() >= 2) w += __m128{products.One(), products.One()};
  // The pairs filled lanes 0 and 1 in order, as a braced list is evaluated from left to right. At
  // most one product is left here.
  w += __m128{products.AddTo(0.f, products.Left())};
  return SumOfLanes((w + x) + (y + z));
}

[[gnu::flatten]] float DotProductKernel_32f_Sse3(const float* a, const float* b, size_t count) {
  const Products products(a, b, count);
  if (count < kBlockLength) return SumEvenAndOdd(products);
  const float* leader = IsFloatAligned(b) ? b : a;
  // If neither vector is aligned to a float, the head is the whole vector and all products are
  // added singly.
  return SumInBlocks(products, IsFloatAligned(leader) ? FloatsToAlignment(leader) : count, Blocks::kOfSixteen);
}

[[gnu::flatten]] float DotProductKernel_32f_Ssse3(const float* a, const float* b, size_t count) {
  const Products products(a, b, count);
  if (count < kBlockLength) return SumEvenAndOdd(products);
  if (!IsFloatAligned(a) || !IsFloatAligned(b)) return SumInBlocks(products, 0, Blocks::kNone);
  const size_t headOfA = FloatsToAlignment(a);
  const size_t headOfB = FloatsToAlignment(b);
  // Heads of 2 and 2 give a head of 2 and sixteens; 0 and 3 give no head and twelves; 1 and 3 give
  // a head of 3 and twelves.
  return SumInBlocks(products, headOfA == 0 ? 0 : headOfB, headOfA == headOfB ? Blocks::kOfSixteen : Blocks::kOfTwelve);
}

// `kernel` is a plain function or a dispatch table. `*sum` is written only if the status is kOk.
template <typename Element, typename Sum, typename Kernel>
SimdStatus DotProduct(const Element* a, const Element* b, int32_t count, Sum* sum, const Kernel& kernel) {
  const SimdStatus status = CheckVectors(count, a, b, sum);
  if (status == SimdStatus::kOk) Store(sum, kernel(a, b, count));
  return status;
}

}  // namespace

// The `extern` declaration in the header gives this constant external linkage; constexpr alone
// would make it local to this file.
constexpr SimdDispatchTable<double, const float*, const float*, size_t> kDotProductKernel_32f64f{
    DotProductKernel_32f64f_Generic, DotProductKernel_32f64f_Sse3, DotProductKernel_32f64f_Sse3,
    DotProductKernel_32f64f_Sse3, DotProductKernel_32f64f_Avx};

constexpr SimdDispatchTable<float, const float*, const float*, size_t> kDotProductKernel_32f{
    DotProductKernel_32f_Generic, DotProductKernel_32f_Sse3, DotProductKernel_32f_Ssse3, DotProductKernel_32f_Ssse3,
    DotProductKernel_32f_Ssse3};

// Two products of -32768 by -32768 add up to 2^31, one more than a lane holds. So every lane is lowered by 1 before it
// is widened, and the total is raised again.
int64_t DotProductKernel_16s64s(const int16_t* a, const int16_t* b, size_t count) {
  constexpr size_t kLanes = kVectorBytes / sizeof(int16_t);
  __m128i sums = {};
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    // The sum 2^31 wraps to INT32_MIN, and lowering it by 1 wraps it to INT32_MAX, the right
    // value. The least sum, -2^31 + 2^16, has room for the 1.
    const __m128i pairs = _mm_sub_epi32(_mm_madd_epi16(Load(a + i), Load(b + i)), _mm_set1_epi32(1));
    // All ones for a negative lane and zero otherwise: the upper half of its 64-bit form.
    const __m128i signs = _mm_srai_epi32(pairs, 31);
    sums += _mm_unpacklo_epi32(pairs, signs) + _mm_unpackhi_epi32(pairs, signs);
  }
  // One lane was lowered for every two elements, so 16 elements get 8 back.
  int64_t sum = sums[0] + sums[1] + static_cast<int64_t>(i / 2);
  for (; i < count; ++i) sum += Load<int16_t>(a + i) * Load<int16_t>(b + i);
  return sum;
}

SimdStatus DotProduct_16s64s(const int16_t* a, const int16_t* b, int32_t count, int64_t* sum) {
  return DotProduct(a, b, count, sum, DotProductKernel_16s64s);
}

SimdStatus DotProduct_32f64f(const float* a, const float* b, int32_t count, double* sum) {
  return DotProduct(a, b, count, sum, kDotProductKernel_32f64f);
}

SimdStatus DotProduct_32f(const float* a, const float* b, int32_t count, float* sum) {
  return DotProduct(a, b, count, sum, kDotProductKernel_32f);
}

}  // namespace drevo
