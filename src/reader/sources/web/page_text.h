// The text functions that the playlist script is offered. All text is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace drevo {

/// Replaces each '%' and the two characters behind it by the byte that they give in hexadecimal.
std::string DecodeUri(std::string_view text);

/// Replaces the Latin-1 and typographic entities of HTML, and decimal character references. All else stays.
std::string ResolveXmlEntities(std::string_view text);

}  // namespace drevo
