// The older character sets that text from outside may come in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drevo {

/// Both answer nothing when the bytes are not valid in their character set.
std::optional<std::u16string> DecodeWindows1252(std::string_view bytes);
std::optional<std::u16string> DecodeUtf7(std::string_view bytes);

}  // namespace drevo
