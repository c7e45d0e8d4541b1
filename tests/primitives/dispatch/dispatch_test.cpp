/*
 * Checks how a processor is classified, how its cache is measured and how both choose the code
 * that runs. FakeCpu answers CPUID from tables, so detection can be tried for processors other
 * than the host. The level tests change the current SIMD level, which SelectSimdLevel sets and
 * dispatch tables read, and the streaming test passes level and cache in directly.
 */
#include <cpuid.h>

#include <map>

#include "primitives/dispatch/streaming.h"
#include "support/simd_levels.h"

namespace drevo::test {
namespace {

constexpr int32_t kKiB = 1024;
constexpr int32_t kMiB = 1024 * kKiB;

/// An Intel processor with four CPUID leaves, until a test says otherwise.
struct FakeCpu final : Cpu {
  CpuidRegisters CpuidQuery(uint32_t leaf, uint32_t subleaf) const override {
    // Only the cache leaf looks at the subleaf. Past the end of the list it returns zeros, whose
    // cache type 0 means that no more caches follow.
    if (leaf == kCpuidCacheLeaf) return subleaf < caches.size() ? caches[subleaf] : CpuidRegisters{};
    return leaves.contains(leaf) ? leaves.at(leaf) : CpuidRegisters{};
  }
  uint32_t ReadEnabledState() const override {
    // XGETBV is an invalid instruction unless OSXSAVE is set, so detection has to test that bit
    // first. A test without leaf 1 must not get here at all, as at() would throw.
    EXPECT_TRUE(leaves.at(1).ecx & bit_OSXSAVE) << "XGETBV would fault";
    return enabledState;
  }

  std::map<uint32_t, CpuidRegisters> leaves = {{0, {4, signature_INTEL_ebx, signature_INTEL_ecx, signature_INTEL_edx}}};
  std::vector<CpuidRegisters> caches;
  // The bits stand for x87, SSE and AVX state; AVX is usable only if the system saves the last
  // two.
  uint32_t enabledState = 0b111;
};

TEST(SimdLevels, CodesSelectTheirLevelAndUnknownOnesChangeNothing) {
  const std::map<int, int> levels = {{-1, 0}, {0, 0},  {96, 0}, {32, 1}, {66, 1}, {33, 2}, {34, 2}, {67, 2},
                                     {36, 2}, {35, 3}, {68, 3}, {37, 3}, {69, 3}, {38, 3}, {71, 3}, {70, 4}};
  // Two starting levels tell a level left alone from one reset to a fixed value.
  for (const SimdLevel before : {SimdLevel::kGeneric, SimdLevel::kSse4}) {
    for (int code = -2; code < 100; ++code) {
      const ScopedSimdLevel restore(before);
      const bool known = levels.contains(code);
      EXPECT_EQ(SelectSimdLevel(CpuTypeCode{code}), known ? SimdStatus::kOk : SimdStatus::kUnknownCpuType) << code;
      EXPECT_EQ(SimdCpuLevel(), known ? SimdLevel{levels.at(code)} : before) << code;
    }
  }
}

template <int kLevel>
int Build(int argument) {
  // The result tells which build ran: 10 comes back as 13 from Build<3>.
  return argument + kLevel;
}

TEST(SimdLevels, TableCallsTheBuildOfTheCurrentLevel) {
  constexpr SimdDispatchTable kTable{Build<0>, Build<1>, Build<2>, Build<3>, Build<4>};
  int expected = 10;
  // The expected value rises by one per level, so the levels must be visited upwards from 0. It
  // reaches 15 only if all five ran, which needs AVX.
  ForEachSimdLevel([&] { EXPECT_EQ(kTable(10), expected++); });
  EXPECT_EQ(expected == 15, __builtin_cpu_supports("avx") != 0);
}

TEST(CpuType, GoesByIntelModelThenByFeatures) {
  constexpr uint32_t kSsse3 = bit_SSE3 | bit_SSSE3;
  constexpr uint32_t kSse41 = kSsse3 | bit_SSE4_1;
  constexpr uint32_t kSse42 = kSse41 | bit_SSE4_2;
  constexpr uint32_t kAvx = kSse42 | bit_AVX | bit_OSXSAVE;
  // The same signature recurs with different features, cores or vendor to show what decides.
  // 0x006F0 with SSSE3 gives 33 for two cores and 34 for four, but 67 when the vendor is not
  // Intel. 0x306C0 claims AVX twice, once without the saved state and once without OSXSAVE, and
  // both times gets 69, not 70.
  const struct {
    int expected;
    uint32_t signature;
    uint32_t ecx;
    uint32_t cores = 1;
    bool intel = true;
    uint32_t enabledState = 0b111;
  } cases[] = {
      {33, 0x006F0, kSsse3, 2},
      {34, 0x006F0, kSsse3, 4},
      {67, 0x006F0, kSsse3, 4, false},
      {66, 0x006F0, bit_SSE3},
      {35, 0x10670, kSse41},
      {37, 0x106A0, kSse42},
      {70, 0x106A0, kAvx},
      {68, 0x106A0, kSse41},
      {36, 0x106C0, kSsse3 | bit_MOVBE},
      {67, 0x106C0, kSsse3},
      {66, 0x00F40, 0},
      {70, 0x100F40, kAvx},
      {69, 0x306C0, kAvx, 1, true, 0b011},
      {69, 0x306C0, kAvx & ~bit_OSXSAVE},
      {65, 0x306C0, 0},
  };
  for (const auto& c : cases) {
    FakeCpu cpu;
    // Adding one to a register of the vendor string makes it another vendor.
    cpu.leaves[0].ebx += !c.intel;
    cpu.leaves[1] = {.eax = c.signature, .ecx = c.ecx, .edx = bit_SSE | bit_SSE2};
    // Leaf 4 reports the cores of a package less one in the top six bits of EAX, so four cores are
    // stored as 3.
    cpu.caches = {{.eax = (c.cores - 1) << 26}};
    cpu.enabledState = c.enabledState;
    EXPECT_EQ(DetectCpuType(cpu), CpuTypeCode{c.expected}) << "case " << &c - cases;
  }

  FakeCpu bare;
  bare.leaves[0x80000001].edx = bit_LM;
  EXPECT_EQ(DetectCpuType(bare), CpuTypeCode::kUnknown) << "the leaf is beyond the highest extended one";
  // EAX of 0x80000000 names the highest extended leaf; while it is 0, the long mode bit set above
  // must be ignored.
  bare.leaves[0x80000000].eax = 0x80000001;
  EXPECT_EQ(DetectCpuType(bare), CpuTypeCode::kLongMode);
}

TEST(CacheSize, ComesFromLeaf4OrFromTheDescriptors) {
  // Ways and line size are stored less one, and so are the sets in ECX. A set holds 16 * 64 = 1024
  // bytes, so 31 means 32 sets, or 32 KiB.
  constexpr uint32_t kSixteenWaysOf64 = 15 << 22 | 63;
  const CpuidRegisters data32K = {1, kSixteenWaysOf64, 31};
  const CpuidRegisters code16M = {2, kSixteenWaysOf64, 16383};
  const CpuidRegisters unified8M = {3, kSixteenWaysOf64, 8191};
  // With leaf 4 the code cache does not count, so 8 MiB wins over 16 MiB, and an empty entry hides
  // what follows it. Descriptors count only if the low byte of EAX is 1, and a register with its
  // top bit set is skipped: 0x80000049 adds nothing, which leaves 512 KiB.
  const struct {
    uint32_t maxLeaf;
    CpuidRegisters descriptors;
    std::vector<CpuidRegisters> caches;
    int status;
    int32_t largest;
    int32_t byDescriptor;
  } cases[] = {
      {4, {0x4D01}, {data32K, code16M, unified8M, data32K}, 0, 8 * kMiB, 16 * kMiB},
      {4, {}, {code16M, {}, unified8M}, 37, 0, 0},
      {2, {0x2C01, 0x43, 0, 0x49000000}, {unified8M}, 0, 4 * kMiB, 4 * kMiB},
      {2, {0x2101}, {}, 0, 256 * kKiB, 0},
      {2, {0xB02C01}, {}, 37, 0, 0},
      {2, {0x4902}, {}, 37, 0, 0},
      {3, {0x01, 0x80000049, 0x43}, {}, 0, 512 * kKiB, 512 * kKiB},
      {1, {0x4901}, {}, 36, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    FakeCpu cpu;
    cpu.leaves[0].eax = c.maxLeaf;
    cpu.leaves[2] = c.descriptors;
    cpu.caches = c.caches;
    const CacheSizes sizes = DetermineCacheSizes(cpu);
    EXPECT_EQ(sizes.largestStatus, SimdStatus{c.status});
    EXPECT_EQ(sizes.largest, c.largest);
    EXPECT_EQ(sizes.byDescriptor, c.byDescriptor);

    cpu.leaves[0].ecx = 0;
    EXPECT_EQ(DetermineCacheSizes(cpu).largestStatus, SimdStatus::kCacheQueryUnsupported) << "another vendor";
  }

  // Starting at -1 shows that a failure stores 0 and does not merely leave the variable alone.
  int32_t size = -1;
  EXPECT_EQ(QueryLargestCacheSize(nullptr), SimdStatus::kNullPointer);
  const SimdStatus status = QueryLargestCacheSize(&size);
  EXPECT_TRUE(status == SimdStatus::kOk ? size > 0 : size == 0);
}

TEST(Streaming, StartsWhereABlockIsLargeAgainstTheCache) {
  using enum SimdLevel;
  // `firstStreamed` is the smallest size that streams, and one byte less must stay cached. A fill
  // at kSse3 streams from the cache size itself, at kAvx only beyond it. For copies at kSse3 the
  // share is not fixed: 8 MiB gives 1 MiB, but 1 MiB gives 512 KiB.
  const struct {
    decltype(&FillStoreMode) decide;
    SimdLevel level;
    int32_t cache;
    size_t firstStreamed;
  } cases[] = {
      {FillStoreMode, kSse3, 8 * kMiB, 8 * kMiB},  {FillStoreMode, kAvx, 512 * kKiB, 512 * kKiB + 1},
      {CopyStoreMode, kSse3, 8 * kMiB, 1 * kMiB},  {CopyStoreMode, kSse3, 1 * kMiB, 512 * kKiB},
      {CopyStoreMode, kSsse3, 8 * kMiB, 4 * kMiB}, {CopyStoreMode, kAvx, 1 * kMiB, 1 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    const CacheSizes cache = {.byDescriptor = c.cache, .coresPerPackage = 4};
    EXPECT_EQ(c.decide(c.firstStreamed - 1, c.level, cache), StoreMode::kCached);
    EXPECT_EQ(c.decide(c.firstStreamed, c.level, cache), StoreMode::kStreaming);
    EXPECT_EQ(c.decide(c.firstStreamed, kGeneric, cache), StoreMode::kCached);
    EXPECT_EQ(c.decide(c.firstStreamed, c.level, CacheSizes{}), StoreMode::kCached);
  }
}

}  // namespace
}  // namespace drevo::test
