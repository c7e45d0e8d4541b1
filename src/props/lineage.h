// Where a node stands: its ancestors, its path, and the family that its name belongs to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "props/xml_node.h"

namespace drevo {

/// The nearest ancestor of that name, compared without regard to case; the parent for an empty name.
XMLNodePtr FindAncestor(const XMLNodeImpl& node, std::u16string_view name);

/// The path that leads to `node` from `stop` or, when that is no ancestor, from the root. Empty for a run of text.
std::u16string GetPath(const XMLNodePtr& node, const XMLNodeImpl* stop = nullptr);

/// The path of the attribute at `index`, from the same start as GetPath. Nothing for a bad index.
std::optional<std::u16string> GetAttributeNameByIndex(const XMLNodePtr& node, int index,
                                                      const XMLNodeImpl* stop = nullptr);

struct NameMatch {
  size_t index;         ///< The entry that matched.
  std::u16string rest;  ///< What follows the separator in the node's name.
};

/// The first of `names` that is the node's name, without regard to case. With a `separator`, an entry also matches a
/// name that goes on behind it, as "audio" does "audio.1".
std::optional<NameMatch> FindNameInList(const XMLNodeImpl& node, NameList names,
                                        std::optional<char16_t> separator = {});

}  // namespace drevo
