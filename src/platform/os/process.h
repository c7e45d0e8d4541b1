// What the process, the module and the calling thread know of themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drevo {

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

/// The full path of the host's program.
std::u16string ExecutablePath();
/// The full path of the file that this code was loaded from.
std::u16string ModulePath();

void WriteToStandardError(std::string_view text);

/// The processor's clock rate: the one that the registry gives unless `measure` is set, else measured over 10 ms.
std::optional<uint32_t> GetCpuMHz(bool measure = false);

}  // namespace drevo
