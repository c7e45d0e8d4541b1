/*
 * Turns raw CPUID registers into a CpuInfo record and a few direct answers, such as the vendor
 * check and whether AVX is usable. Queries go through the Cpu they are given, so RealCpu, which
 * issues the instructions, can be swapped for a described processor; only the time stamp counter
 * is read directly. No answer is kept here: a repeated call queries again.
 */
#include "primitives/dispatch/cpu_info.h"

#include <cpuid.h>

#include <utility>

namespace drevo {
namespace {

constexpr uint32_t kExtendedRangeLeaf = 0x80000000;
constexpr uint32_t kExtendedFeatureLeaf = 0x80000001;

// Features in EDX of leaf 1 that <cpuid.h> does not name.
constexpr uint32_t kTscBit = 1u << 4;
constexpr uint32_t kMultipleLogicalBit = 1u << 28;

class RealCpu final : public Cpu {
 public:
  CpuidRegisters CpuidQuery(uint32_t leaf, uint32_t subleaf) const override {
    CpuidRegisters registers;
    __cpuid_count(leaf, subleaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return registers;
  }

  uint32_t ReadEnabledState() const override {
    uint32_t state;
    // ECX 0 selects XCR0. The instruction also writes its upper half to EDX, so that register is
    // declared as clobbered.
    asm volatile("xgetbv" : "=a"(state) : "c"(0) : "edx");
    return state;
  }
};

bool HasLongMode(const Cpu& cpu) {
  // The range leaf answers with the highest extended leaf, so the feature leaf is read only where
  // it exists.
  return cpu.CpuidQuery(kExtendedRangeLeaf, 0).eax >= kExtendedFeatureLeaf &&
         (cpu.CpuidQuery(kExtendedFeatureLeaf, 0).edx & bit_LM);
}

uint32_t CoresPerPackage(const Cpu& cpu) {
  // GetMaxCpuidLeaf is signed and the leaf constant is not; cmp_less compares them by value. The
  // field holds the count less one, so 3 means 4 cores.
  if (std::cmp_less(GetMaxCpuidLeaf(cpu), kCpuidCacheLeaf)) return 1;
  return CpuidField(cpu.CpuidQuery(kCpuidCacheLeaf, 0).eax, 26, 31) + 1;
}

}  // namespace

const Cpu& ThisCpu() {
  static constexpr RealCpu kCpu;
  return kCpu;
}

CpuInfo ReadCpuInfo(const Cpu& cpu) {
  const auto [signature, topology, ecx, edx] = cpu.CpuidQuery(kCpuidFeatureLeaf, 0);
  const CpuidRegisters descriptors = cpu.CpuidQuery(kCpuidDescriptorLeaf, 0);
  const auto has = [](uint32_t word, uint32_t feature) { return (word & feature) != 0; };
  // The flag for multiple logical processors is not enough by itself: the count in bits 16 to 23
  // of EBX must also exceed 1.
  return {
      .family = CpuidField(signature, 8, 11),
      .model = CpuidField(signature, 4, 7),
      .stepping = CpuidField(signature, 0, 3),
      .extendedFamily = CpuidField(signature, 20, 27),
      .extendedModel = CpuidField(signature, 16, 19),
      .coresPerPackage = CoresPerPackage(cpu),
      .featureWord = edx,
      .leaf2WordA = descriptors.eax,
      .leaf2WordD = descriptors.edx,
      .tsc = has(edx, kTscBit),
      .mmx = has(edx, bit_MMX),
      .sse = has(edx, bit_SSE),
      .sse2 = has(edx, bit_SSE2),
      .sse3 = has(ecx, bit_SSE3),
      .ssse3 = has(ecx, bit_SSSE3),
      .sse41 = has(ecx, bit_SSE4_1),
      .sse42 = has(ecx, bit_SSE4_2),
      .movbe = has(ecx, bit_MOVBE),
      .avx = has(ecx, bit_AVX),
      .osxsave = has(ecx, bit_OSXSAVE),
      .multipleLogical = has(edx, kMultipleLogicalBit) && CpuidField(topology, 16, 23) > 1,
      .longMode = HasLongMode(cpu),
  };
}

int32_t GetMaxCpuidLeaf(const Cpu& cpu) { return static_cast<int32_t>(cpu.CpuidQuery(kCpuidVendorLeaf, 0).eax); }

bool IsGenuineIntel(const Cpu& cpu) {
  const CpuidRegisters vendor = cpu.CpuidQuery(kCpuidVendorLeaf, 0);
  return vendor.ebx == signature_INTEL_ebx && vendor.edx == signature_INTEL_edx && vendor.ecx == signature_INTEL_ecx;
}

bool OsSupportsAvx(const Cpu& cpu) {
  constexpr uint32_t kFeatures = bit_OSXSAVE | bit_AVX;
  constexpr uint32_t kXmmAndYmmState = 0b110;
  // The order matters: XGETBV faults without OSXSAVE, so the feature bits are tested first. Both
  // state bits must be set, since YMM registers extend the XMM ones.
  return (cpu.CpuidQuery(kCpuidFeatureLeaf, 0).ecx & kFeatures) == kFeatures &&
         (cpu.ReadEnabledState() & kXmmAndYmmState) == kXmmAndYmmState;
}

uint64_t ReadTimeStampCounter() { return __builtin_ia32_rdtsc(); }

}  // namespace drevo
