/*
 * Tells the process's ids and paths, and the processor's clock rate. The module's path is resolved
 * once, during static initialization, and later calls get copies of it; the clock rate comes from
 * the registry or from counting cycles over a sleep.
 */
#include "platform/os/process.h"

#include <dlfcn.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cstdio>
#include <filesystem>

#include "platform/os/registry.h"
#include "platform/sync/clock.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

std::u16string FullPath(const char* path) {
  std::error_code error;
  // Given an error code, canonical() returns an empty path for one that it cannot resolve, instead
  // of throwing.
  return ToUtf16(std::filesystem::canonical(path, error).native());
}

const std::u16string& ModulePathAtLoad() {
  // Never destroyed: pool work may ask while the process exits.
  static const auto* const path = [] {
    Dl_info module{};
    // The address of a function in this module makes dladdr name the file that holds it.
    const bool found = dladdr(reinterpret_cast<void*>(&ModulePath), &module) != 0;
    std::u16string full = found ? FullPath(module.dli_fname) : std::u16string();
    return new std::u16string(full.empty() ? ExecutablePath() : full);
  }();
  return *path;
}

// The loader keeps the path as the host spelt it; resolve it before the host can change its current directory.
[[maybe_unused]] const std::u16string& resolvedAtLoad = ModulePathAtLoad();

}  // namespace

uint32_t CurrentProcessId() { return getpid(); }
uint32_t CurrentThreadId() { return gettid(); }

std::u16string ExecutablePath() { return FullPath("/proc/self/exe"); }
std::u16string ModulePath() { return ModulePathAtLoad(); }

void WriteToStandardError(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::optional<uint32_t> GetCpuMHz(bool measure) {
  if (!measure) {
    constexpr auto kProcessorKey = uR"(HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System\CentralProcessor\0)";
    for (const RegistryValue& value : Registry::Load().Values(kProcessorKey)) {
      const auto* stated = std::get_if<int32_t>(&value.data);
      // A zero, or a value of another type, is passed over, and the rate is then measured.
      if (stated && *stated != 0 && EqualsNoCase(value.name, u"~MHz")) return *stated;
    }
  }
  const Time start = MonotonicNow();
  const uint64_t startCycles = __rdtsc();
  SleepFor(10ms);
  const uint64_t cycles = __rdtsc() - startCycles;
  const Time elapsed = MonotonicNow() - start;
  if (elapsed <= 0) return std::nullopt;
  constexpr Time kMicrosecond = kMillisecond / 1000;
  // Cycles per microsecond are MHz: 30,000,000 cycles in 10 ms give 3000. Multiplying first keeps
  // the precision that dividing first would lose.
  return static_cast<uint32_t>(cycles * kMicrosecond / elapsed);
}

}  // namespace drevo
