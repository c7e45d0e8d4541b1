// Writes a node and everything below it as XML text.
#pragma once

#include <string>

#include "props/xml_node.h"

namespace drevo {

struct XmlLayout {
  static constexpr int kOneLine = -1;

  /// The tabs before the outermost element, each level adding one; or kOneLine, for neither tabs nor line breaks.
  int depth = 0;
  /// Keep the elements that format text (b, i, span and the like) on the line of the text around them.
  bool inlineFormat = false;
};

/// Lines end in CR LF. Empty for a null node and for a run of text.
std::u16string SaveXmlToText(const XMLNodePtr& node, const XmlLayout& layout = {});

}  // namespace drevo
