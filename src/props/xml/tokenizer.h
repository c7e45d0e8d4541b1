// Cuts XML text into tags. It rejects nothing: whatever is left open runs to the end of the text.
#pragma once

#include <string>
#include <string_view>

namespace drevo {

enum class XmlTagKind {
  kStart,
  kEmpty,  ///< `<a/>`, and every tag named "br" or "tab".
  kEnd,
  kCData,
  kNameless,  ///< Something like `<>`.
  kNone,      ///< The text has run out.
};

struct XmlTag {
  /// The text since the last tag, undecoded, without comments, processing instructions and the document type.
  std::u16string textBefore;
  XmlTagKind kind = XmlTagKind::kNone;
  /// In lower case; for a CDATA section its opening as written, without the '<'.
  std::u16string name;
  /// The attribute string of a start tag or an empty element, or the content of a CDATA section.
  std::u16string_view inner;
};

/// Removes the next tag, and what stands before it, from the front of `text`. Looks no further than it consumes, so a
/// whole document takes linear time.
XmlTag XmlNextTag(std::u16string_view& text);

}  // namespace drevo
