/*
 * Looks a property name up in a fixed table and calls the function beside it, so each value is
 * worked out when it is asked for. Names that are not in the table give nothing, which lets a
 * caller tell them from a property with empty text.
 */
#include "objects/built_in_props.h"

#include "core/version.h"
#include "platform/os/process.h"
#include "platform/text/case.h"
#include "platform/text/format.h"

namespace drevo {
namespace {

/// The version that starts at `word` of the module's numbers.
std::u16string VersionText(size_t word) {
  VersionNumbers numbers{};
  GetFileVersionNumbers(ModulePath(), numbers);
  const uint32_t high = numbers[word];
  const uint32_t low = numbers[word + 1];
  // Each number holds two parts of 16 bits: 0x00020005 is written as 2.5.
  return FormatWide("%u.%u.%u.%u", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

constexpr struct {
  std::u16string_view name;
  std::u16string (*read)();
} kBuiltIns[] = {
    {u"_process_name_", ExecutablePath},
    {u"_process_pid_", [] { return FormatWide("%u", CurrentProcessId()); }},
    {u"dll-version", [] { return VersionText(0); }},
    {u"dll-file-version", [] { return VersionText(2); }},
    {u"dll-path", ModulePath},
    {u"dll-date", [] { return std::u16string(u"" __DATE__ " " __TIME__); }},
};

}  // namespace

std::optional<std::u16string> GetBuiltInProperty(std::u16string_view name) {
  for (const auto& builtIn : kBuiltIns) {
    if (EqualsNoCase(name, builtIn.name)) return builtIn.read();
  }
  return std::nullopt;
}

}  // namespace drevo
