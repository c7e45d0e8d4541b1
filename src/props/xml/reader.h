// Reads XML text into a node. The text may come straight from the network.
#pragma once

#include <string_view>

#include "drevo/result.h"
#include "props/xml_node.h"

namespace drevo {

/// Replaces the name, attributes and children of `node` by those of the first element of `text`.
///
/// Malformed XML is read as far as it makes sense, so test the root's name: the only failure is E_INVALIDARG, for a
/// text without any element, which leaves the node empty. Element names become lower case, and elements deeper than
/// kMaxNesting are left out. `end` receives the offset behind the element.
HRESULT ParseXml(const XMLNodePtr& node, std::u16string_view text, size_t* end = nullptr);

}  // namespace drevo
