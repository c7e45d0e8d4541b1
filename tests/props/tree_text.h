// Trees made from, and shown as, narrow text, which a failing test prints readably.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/utf.h"
#include "props/props.h"
#include "props/xml/reader.h"

namespace drevo::test {

/// The tree of an XML text; a node named "none" when it holds no element.
inline XMLNodePtr Tree(std::string_view xml) {
  XMLNodePtr node = CreateNode(u"none");
  ParseXml(node, ToUtf16(xml));
  return node;
}

/// An element as `(name attribute=value children)`, a run of text as `[text]`; nothing is escaped.
inline std::string Show(const XMLNodePtr& node) {
  if (!node) return "null";
  if (node->IsText()) return "[" + ToUtf8(node->GetText()) + "]";
  std::string shown = "(" + ToUtf8(node->GetName());
  for (const auto& [name, text] : node->GetAttributes()) shown += " " + ToUtf8(name) + "=" + ToUtf8(text);
  for (const XMLNodePtr& child : node->GetChildren()) shown += Show(child);
  return shown + ")";
}

inline std::string Repeat(std::string_view text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) repeated += text;
  return repeated;
}

}  // namespace drevo::test
