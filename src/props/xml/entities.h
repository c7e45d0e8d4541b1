// XML entities and character references, in both directions.
#pragma once

#include <string>
#include <string_view>

namespace drevo {

/// Decodes &lt; &gt; &amp; &apos; &quot; &nbsp; (to a space) &copy; &reg; and character references. Any other '&'
/// stays.
std::u16string DecodeEntities(std::u16string_view text);

/// A CDATA section as a node stores it: CR, LF and TAB become spaces, and nothing but spaces becomes nothing.
std::u16string FoldCData(std::u16string_view content);

/// A run of text as a node stores it: folded like a CDATA section and decoded. &nbsp; keeps a run of spaces alive.
std::u16string XmlUnescape(std::u16string_view text);

/// Escapes '<', '>' and '&', and with `quotes` both kinds of quote.
std::u16string XmlEscape(std::u16string_view text, bool quotes = false);

/// Escapes only what cannot stand between quotes: '<', '&' and, in a value that holds both kinds of quote, '"'.
std::u16string EscapeAttributeValue(std::u16string_view value);

}  // namespace drevo
