// The read-only properties that describe the process and the module, such as "dll-version".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drevo {

/// Nothing for any other name. Case does not matter.
std::optional<std::u16string> GetBuiltInProperty(std::u16string_view name);

}  // namespace drevo
