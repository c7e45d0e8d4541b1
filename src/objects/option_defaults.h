// The options that a new object shows in its tree: its own defaults, overridden by the user's from the registry.
#pragma once

#include "props/xml_node.h"

namespace drevo {

/// Whether a tree declares what its options mean: only one that the host asks does.
enum class OptionDeclarations { kDeclared, kLeftOut };

/// Also writes the result back, so that the user finds every option in the registry, and declares the options.
void PublishFileDefaults(const XMLNodePtr& root);
void PublishReaderDefaults(const XMLNodePtr& root, OptionDeclarations declarations);

}  // namespace drevo
