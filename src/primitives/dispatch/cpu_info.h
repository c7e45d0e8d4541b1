// What the processor says about itself. CPUID is slow, and traps in a virtual machine: ask once and keep the answer.
#pragma once

#include <cstdint>

namespace drevo {

struct CpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

/// The two instructions that all queries rest on, so that a test can describe a processor it does not run on.
class Cpu {
 public:
  virtual CpuidRegisters CpuidQuery(uint32_t leaf, uint32_t subleaf) const = 0;

  /// The register state that the operating system saves (XCR0). Faults unless CPUID reports OSXSAVE.
  virtual uint32_t ReadEnabledState() const = 0;

 protected:
  ~Cpu() = default;
};

/// The processor that runs this code.
const Cpu& ThisCpu();

struct CpuInfo {
  uint32_t family = 0;
  uint32_t model = 0;
  uint32_t stepping = 0;
  uint32_t extendedFamily = 0;
  uint32_t extendedModel = 0;
  uint32_t coresPerPackage = 1;
  uint32_t featureWord = 0;  ///< EDX of leaf 1.
  uint32_t leaf2WordA = 0;
  uint32_t leaf2WordD = 0;
  bool tsc = false;
  bool mmx = false;
  bool sse = false;
  bool sse2 = false;
  bool sse3 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool sse42 = false;
  bool movbe = false;
  bool avx = false;  ///< The processor's side only; see OsSupportsAvx.
  bool osxsave = false;
  bool multipleLogical = false;
  bool longMode = false;
};

CpuInfo ReadCpuInfo(const Cpu& cpu = ThisCpu());

/// Every x86-64 processor has the instruction.
constexpr bool CpuidAvailable() { return true; }

int32_t GetMaxCpuidLeaf(const Cpu& cpu = ThisCpu());
bool IsGenuineIntel(const Cpu& cpu = ThisCpu());

/// Whether the processor has AVX and the operating system saves its registers.
bool OsSupportsAvx(const Cpu& cpu = ThisCpu());

uint64_t ReadTimeStampCounter();

// Single features; to learn several, call ReadCpuInfo once.
inline bool CpuHasTsc() { return ReadCpuInfo().tsc; }
inline bool CpuHasMmx() { return ReadCpuInfo().mmx; }
inline bool CpuHasSse() { return ReadCpuInfo().sse; }
inline bool CpuHasSse2() { return ReadCpuInfo().sse2; }
inline bool CpuHasSse3() { return ReadCpuInfo().sse3; }
inline bool CpuHasSsse3() { return ReadCpuInfo().ssse3; }
inline bool CpuHasSse41() { return ReadCpuInfo().sse41; }
inline bool CpuHasSse42() { return ReadCpuInfo().sse42; }
inline bool CpuHasMovbe() { return ReadCpuInfo().movbe; }
inline bool CpuHasMultipleLogical() { return ReadCpuInfo().multipleLogical; }
inline bool CpuHasLongMode() { return ReadCpuInfo().longMode; }
inline uint32_t GetCoresPerPackage() { return ReadCpuInfo().coresPerPackage; }

/// Bits `first` to `last` of a CPUID register.
constexpr uint32_t CpuidField(uint32_t word, int first, int last) {
  return (word >> first) & ((2u << (last - first)) - 1);
}

inline constexpr uint32_t kCpuidVendorLeaf = 0;
inline constexpr uint32_t kCpuidFeatureLeaf = 1;
inline constexpr uint32_t kCpuidDescriptorLeaf = 2;
inline constexpr uint32_t kCpuidCacheLeaf = 4;

}  // namespace drevo
