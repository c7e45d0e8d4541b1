// The user's option defaults: a property tree as the values of one registry key.
#pragma once

#include <optional>
#include <string_view>

#include "drevo/result.h"
#include "props/xml_node.h"

namespace drevo {

/// Stores the node's text as the default value of `key` below `root`, and its attributes as named values. With a
/// `prefix`, even an empty one, the texts and attributes of all nodes below follow, as "prefix.child.attribute".
/// A text that is exactly the rendering of a number that is not negative is stored as that number.
HRESULT SaveToRegistry(const XMLNodePtr& node, std::u16string_view root, std::u16string_view key,
                       std::optional<std::u16string_view> prefix = {});

struct RegistryDefaultsOptions {
  /// Save the node afterwards, so that the user finds every option in the key. A failure to do so is ignored.
  bool writeBack = false;
  /// A '.' in a value's name separates nodes, and a name without one addresses the text of an existing child.
  bool dottedPaths = false;
};

/// Overrides attributes of `node` by the named values of `key` below `root`. Names are paths.
void LoadRegistryDefaults(const XMLNodePtr& node, std::u16string_view root, std::u16string_view key,
                          const RegistryDefaultsOptions& options = {});

}  // namespace drevo
