// Every integer primitive against exact 128-bit arithmetic, at every level, length and alignment.

#include <algorithm>
#include <cstring>
#include <random>

#include "primitives/vector/byte_arithmetic.h"
#include "primitives/vector/byte_order.h"
#include "primitives/vector/convert_samples.h"
#include "primitives/vector/memory.h"
#include "primitives/vector/sample_arithmetic.h"
#include "primitives/vector/search.h"
#include "support/guarded_buffer.h"
#include "support/simd_levels.h"

namespace drevo::test {
namespace {

// The prefix keeps pedantic builds from warning about the 128-bit type, which is not standard C++.
__extension__ using Exact = __int128;
using ByteVector = std::vector<uint8_t>;

constexpr int kMaxLength = 200;
constexpr int kOffsets = 16;

// An integer type described by its width and sign, so that 24-bit samples, which have no C++ type,
// go through the same code as the rest. Values sit in memory with the low byte first.
struct Element {
  Exact Min() const { return isSigned ? -(Exact{1} << (8 * bytes - 1)) : 0; }
  // For two signed bytes this is -32768 + 65536 - 1 = 32767.
  Exact Max() const { return Min() + (Exact{1} << 8 * bytes) - 1; }

  Exact Read(const uint8_t* from) const {
    Exact value = 0;
    std::memcpy(&value, from, bytes);
    // The bytes arrive without a sign, so anything above the maximum is moved down by the full
    // range: 0xFFFF read as signed 16-bit is 65535 - 65536 = -1.
    return value > Max() ? value - (Exact{1} << 8 * bytes) : value;
  }

  /// Of any magnitude, and often an extreme or a multiple of a high power of two, which makes ties.
  Exact Random(std::mt19937_64& random) const {
    const uint64_t bits = random();
    const uint64_t shape = random();
    // Of 16 shapes, 0 gives the minimum, 1 the maximum, and 2 to 7 clear some low bits further
    // down. The right shift in between makes small magnitudes as common as large ones.
    if (shape % 16 < 2) return shape % 16 ? Max() : Min();
    const Exact value = Read(reinterpret_cast<const uint8_t*>(&bits)) >> (shape >> 8) % (8 * bytes);
    const int zeros = shape % 16 < 8 ? (shape >> 24) % (8 * bytes) : 0;
    return value >> zeros << zeros;
  }

  int bytes;
  bool isSigned;
};
constexpr Element k8u{1, false}, k8s{1, true}, k16s{2, true}, k24s{3, true}, k32s{4, true};
constexpr Element k16u{2, false}, k32u{4, false}, k64u{8, false};

/// value * 2^-scale, ties to even. No value here exceeds 63 bits, so clamping the scale changes no saturated result.
Exact Scaled(Exact value, int32_t scale) {
  // The cap comes before the negation, which INT32_MIN would overflow. A value of 63 bits times
  // 2^60 still fits in 128 bits, and any nonzero value times 2^60 is already beyond the types that
  // are scaled here.
  if (scale <= 0) return value * (Exact{1} << -std::max(scale, -60));
  const Exact divisor = Exact{1} << std::min(scale, 100);
  // In two's complement the mask gives a remainder that is never negative, so the quotient below
  // rounds down for negative values too. For -5 at scale 1 the remainder is 1 and the floor -3; it
  // is a tie and -3 is odd, so the result is -2.
  const Exact remainder = value & (divisor - 1);
  const Exact floor = (value - remainder) / divisor;
  return floor + (2 * remainder > divisor || (2 * remainder == divisor && floor % 2 != 0));
}

Exact BytesReversed(Exact value, int bytes) {
  // Reverses only the low bytes, so the value must be unsigned and fit in them: a negative one
  // would keep its sign bits above.
  std::reverse(reinterpret_cast<uint8_t*>(&value), reinterpret_cast<uint8_t*>(&value) + bytes);
  return value;
}

/// Converts to whichever pointer type a primitive takes.
struct AnyPointer {
  // The target type comes from the parameter that the pointer is passed to. A template cannot
  // deduce its own argument through such a conversion, so rows for templated primitives must name
  // the type, as in ZeroVector<int16_t>.
  template <typename T>
  operator T*() const {
    return static_cast<T*>(address);
  }
  void* address;
};

struct Call {
  AnyPointer src;
  AnyPointer dst;
  int32_t count;
  int32_t value;
  int32_t scale;
};

/// `old` is what the destination held before.
struct Operands {
  Exact src;
  Exact old;
  Exact value;
  int32_t scale;
};

// One row of the table pairs a call with its exact model. The two lambdas must agree on which
// fields they use: a row without a source works on `old`. Rows that may alias need source and
// destination elements of the same type.
struct Primitive {
  const char* name;
  const Element* src;  ///< Null when there is only the destination.
  Element dst;
  SimdStatus (*run)(Call);
  Exact (*model)(Operands);  ///< Before saturation.
  bool mayAlias = false;
};

// The narrowing rows cap the scale at 31 in the model, which shows in the results: INT32_MIN gives
// -1 at scale 40 as it does at 31, where exact arithmetic would give 0.
const Primitive kPrimitives[] = {
    {"Zero16", nullptr, k16s, [](Call c) { return ZeroVector<int16_t>(c.dst, c.count); },
     [](Operands) { return Exact{0}; }},
    {"Fill", nullptr, k8u, [](Call c) { return FillVector_8u(c.value, c.dst, c.count); },
     [](Operands o) { return o.value; }},
    {"Copy32", &k32s, k32s, [](Call c) { return CopyVector<int32_t>(c.src, c.dst, c.count); },
     [](Operands o) { return o.src; }},
    {"Move16", &k16s, k16s, [](Call c) { return MoveVector<int16_t>(c.src, c.dst, c.count); },
     [](Operands o) { return o.src; }, true},
    {"AddConstant8", nullptr, k8u, [](Call c) { return AddVectorConstant_8u(c.value, c.dst, c.count, c.scale); },
     [](Operands o) { return Scaled(o.old + o.value, o.scale); }},
    {"MultiplyConstant8", &k8u, k8u,
     [](Call c) { return MultiplyVectorByConstant_8u(c.src, c.value, c.dst, c.count, c.scale); },
     [](Operands o) { return Scaled(o.src * o.value, o.scale); }, true},
    {"Add16", &k16s, k16s, [](Call c) { return AddVector_16s(c.src, c.dst, c.count); },
     [](Operands o) { return o.src + o.old; }, true},
    {"AddScaled16", &k16s, k16s, [](Call c) { return AddVectorScaled_16s(c.src, c.dst, c.count, c.scale); },
     [](Operands o) { return Scaled(o.src + o.old, o.scale); }, true},
    {"Multiply16", &k16s, k16s, [](Call c) { return MultiplyVector_16s(c.src, c.dst, c.count, c.scale); },
     [](Operands o) { return Scaled(o.src * o.old, o.scale); }, true},
    {"MultiplyConstant16", nullptr, k16s, [](Call c) { return MultiplyVectorByConstant_16s(c.value, c.dst, c.count); },
     [](Operands o) { return o.old * o.value; }},
    {"MultiplyConstant32", nullptr, k32s,
     [](Call c) { return MultiplyVectorByConstant_32s(c.value, c.dst, c.count, c.scale); },
     [](Operands o) { return Scaled(o.old * o.value, o.scale); }},
    {"Swap16", nullptr, k16u, [](Call c) { return ReverseByteOrder_16u(c.dst, c.count); },
     [](Operands o) { return BytesReversed(o.old, 2); }},
    {"Swap32", nullptr, k32u, [](Call c) { return ReverseByteOrder_32u(c.dst, c.count); },
     [](Operands o) { return BytesReversed(o.old, 4); }},
    {"Swap64", nullptr, k64u, [](Call c) { return ReverseByteOrder_64u(c.dst, c.count); },
     [](Operands o) { return BytesReversed(o.old, 8); }},
    {"CopySwap32", &k32u, k32u, [](Call c) { return CopyReversingByteOrder_32u(c.src, c.dst, c.count); },
     [](Operands o) { return BytesReversed(o.src, 4); }, true},
    {"Narrow32To16", &k32s, k16s, [](Call c) { return ConvertSamples_32s16s(c.src, c.dst, c.count, c.scale); },
     [](Operands o) { return Scaled(o.src, std::min(o.scale, 31)); }},
    {"Narrow32To24", &k32s, k24s, [](Call c) { return ConvertSamples_32s24s(c.src, c.dst, c.count, c.scale); },
     [](Operands o) { return Scaled(o.src, std::min(o.scale, 31)); }},
    {"Widen24To32", &k24s, k32s, [](Call c) { return ConvertSamples_24s32s(c.src, c.dst, c.count); },
     [](Operands o) { return o.src; }},
    {"Widen16To32", &k16s, k32s, [](Call c) { return ConvertSamples_16s32s(c.src, c.dst, c.count); },
     [](Operands o) { return o.src; }},
    {"Widen8To16", &k8s, k16s, [](Call c) { return ConvertSamples_8s16s(c.src, c.dst, c.count); },
     [](Operands o) { return o.src; }},
};

class IntegerPrimitive : public testing::TestWithParam<Primitive> {
 protected:
  ByteVector RandomVector(Element element, int count) {
    ByteVector bytes(count * element.bytes);
    for (int i = 0; i < count; ++i) {
      const Exact value = element.Random(random_);
      std::memcpy(&bytes[i * element.bytes], &value, element.bytes);
    }
    return bytes;
  }

  void Check(int count, int offset, int32_t scale) {
    const Primitive& primitive = GetParam();
    // Without a source, bytes stand in for it, so that reading operands below stays valid; the
    // models of such rows ignore them.
    const Element from = primitive.src ? *primitive.src : k8u;
    const Element to = primitive.dst;
    const bool aliased = primitive.mayAlias && random_() % 4 == 0;
    const Exact value = to.Random(random_);
    const ByteVector old = RandomVector(to, count);
    // An aliased call reads what the destination holds, so the source must equal the old contents
    // for the model to fit.
    const ByteVector source = aliased ? old : RandomVector(from, count);

    ByteVector expected(old.size());
    for (int i = 0; i < count; ++i) {
      const Operands operands = {from.Read(&source[i * from.bytes]), to.Read(&old[i * to.bytes]), value, scale};
      // The models return exact results, and saturation happens only here, in the destination's
      // range.
      const Exact result = std::clamp(primitive.model(operands), to.Min(), to.Max());
      std::memcpy(&expected[i * to.bytes], &result, to.bytes);
    }

    const GuardedVector<uint8_t> src(source, random_() % kOffsets);
    const GuardedVector<uint8_t> dst(old.size(), offset);
    ForEachSimdLevel([&] {
      // The previous level has overwritten the destination, and rows that read it need the old
      // contents again.
      std::memcpy(dst.Data(), old.data(), old.size());
      const Call call = {{aliased ? dst.Data() : src.Data()}, {dst.Data()}, count, static_cast<int32_t>(value), scale};
      ASSERT_EQ(primitive.run(call), SimdStatus::kOk);
      ASSERT_EQ(dst.Values(), expected) << "offset " << offset << ", value " << call.value << ", scale " << scale;
    });
  }

  // Each test gets a new fixture, so each starts from the same seed and its data do not depend on
  // which tests ran before.
  std::mt19937_64 random_{1};
};

TEST_P(IntegerPrimitive, MatchesExactArithmetic) {
  std::vector<int32_t> scales = {INT32_MIN, INT32_MAX};
  // Scales around zero are entered six times, which makes 115 entries with the two extremes.
  for (int32_t scale = -33; scale <= 64; ++scale) scales.insert(scales.end(), scale >= -1 && scale <= 1 ? 6 : 1, scale);

  for (int count = 1; count <= kMaxLength; ++count) {
    for (int offset = 0; offset < kOffsets && !HasFailure(); ++offset) {
      // The index grows by one per check. As 16 and 115 have no common factor, 200 lengths are
      // enough for each offset to meet every scale.
      Check(count, offset, scales[(count * kOffsets + offset) % scales.size()]);
    }
  }
}

TEST_P(IntegerPrimitive, ChecksPointersBeforeTheCount) {
  const GuardedVector<uint8_t> nothing(0);
  void* const valid = nothing.Data();
  EXPECT_EQ(GetParam().run({{valid}, {nullptr}, 0, 1, 0}), SimdStatus::kNullPointer);
  // Primitives without a source ignore the null one and go on to refuse the count.
  EXPECT_EQ(GetParam().run({{nullptr}, {valid}, 0, 0, 0}),
            GetParam().src ? SimdStatus::kNullPointer : SimdStatus::kBadSize);
  EXPECT_EQ(GetParam().run({{valid}, {valid}, -1, 1, 0}), SimdStatus::kBadSize);
}

// The row names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Vector, IntegerPrimitive, testing::ValuesIn(kPrimitives),
                         [](const auto& row) { return row.param.name; });

TEST(ByteArithmetic, IsExactForEveryPairOfBytes) {
  ByteVector all(256);
  for (int x = 0; x < 256; ++x) all[x] = x;
  // Beyond these scales nothing changes. At -8 even 1 becomes 256 and saturates, and at 17 the
  // largest product, 65025, is less than half of 131072 and rounds to 0.
  for (int32_t scale = -8; scale <= 17; ++scale) {
    for (const uint8_t value : all) {
      ByteVector sums = all;
      ByteVector products(256);
      AddVectorConstant_8u(value, sums.data(), 256, scale);
      MultiplyVectorByConstant_8u(all.data(), value, products.data(), 256, scale);
      for (const int x : all) {
        const auto model = [&](int exact) { return static_cast<int>(std::min<Exact>(Scaled(exact, scale), 255)); };
        ASSERT_TRUE(sums[x] == model(x + value) && products[x] == model(x * value))
            << x << " and " << +value << " at scale " << scale;
      }
    }
  }
}

TEST(ReverseVector, ReversesEveryLength) {
  // Odd lengths have a middle byte that must stay in place, and short ones leave no room for whole
  // vectors.
  for (int count = 1; count <= kMaxLength; ++count) {
    const ByteVector bytes = RandomBytes(count, count);
    const GuardedVector<uint8_t> vector(bytes, count % kOffsets);
    ASSERT_EQ(ReverseVector_8u(vector.Data(), count), SimdStatus::kOk);
    ASSERT_EQ(vector.Values(), ByteVector(bytes.rbegin(), bytes.rend()));
  }
  uint8_t byte;
  EXPECT_EQ(ReverseVector_8u(nullptr, 0), SimdStatus::kNullPointer);
  EXPECT_EQ(ReverseVector_8u(&byte, 0), SimdStatus::kBadSize);
}

TEST(FindByteString, AgreesWithMemmem) {
  std::mt19937 random(1);
  for (int count = 1; count <= kMaxLength; ++count) {
    for (int offset = 0; offset < kOffsets && !HasFailure(); ++offset) {
      // Two letters make many near misses. The string is a piece of the text, often its end, and often spoiled.
      ByteVector text(count);
      for (uint8_t& letter : text) letter = random() % 2 ? 0x96 : 0x69;
      const int length = 1 + random() % std::min(count, offset % 2 ? 9 : 90);
      // A third of the strings are the very end of the text, where a search that reads whole
      // vectors is most likely to miss a match or read too far.
      const int start = random() % 3 == 0 ? count - length : random() % (count - length + 1);
      ByteVector string(text.begin() + start, text.begin() + start + length);
      // 0x96 and 0x69 are complements, so a spoiled string still uses the same two letters and may
      // match elsewhere; memmem decides.
      if (random() % 3 == 0) string[random() % length] ^= 0xFF;

      const auto* match = static_cast<const uint8_t*>(memmem(text.data(), count, string.data(), length));
      const GuardedVector<uint8_t> src(text, offset);
      const GuardedVector<uint8_t> find(string, random() % kOffsets);
      ForEachSimdLevel([&] {
        // Neither a position nor the -1 for no match, so an index that is never written fails the
        // comparison.
        int32_t index = -2;
        EXPECT_EQ(FindByteString_8u(src.Data(), count, find.Data(), length, &index), SimdStatus::kOk);
        // memmem returns the first occurrence, so a later one would be wrong.
        EXPECT_EQ(index, match ? match - text.data() : -1) << length << " bytes in " << count;
      });
    }
  }
}

TEST(FindByteString, FindsNothingEmptyOrTooLongAndRejectsBadArguments) {
  const uint8_t zeros[6] = {};
  // An empty or overlong string is no error and gives -1, although memmem would find an empty
  // string at the start. Negative lengths are refused and leave the index at 7, and the last row
  // shows that a null pointer is reported before a bad length.
  const struct {
    const uint8_t* src;
    int32_t srcLength, findLength, status, index;
  } cases[] = {{zeros, 0, 1, 0, -1},    {zeros, 5, 0, 0, -1},    {zeros, 5, 6, 0, -1},
               {zeros, -1, 1, -119, 7}, {zeros, 1, -1, -119, 7}, {nullptr, -1, 1, -8, 7}};
  for (const auto& c : cases) {
    int32_t index = 7;
    EXPECT_EQ(FindByteString_8u(c.src, c.srcLength, zeros, c.findLength, &index), SimdStatus{c.status});
    EXPECT_EQ(index, c.index) << "case " << &c - cases;
  }
}

}  // namespace
}  // namespace drevo::test
