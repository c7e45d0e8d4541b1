// The options that the module itself reads, declared in an object's tree so that a host can ask what a name means and
// which values it takes (IMProps::GetInfo and ValuesGetCount). Options that it does not declare go on to FFmpeg.
#pragma once

#include "props/xml_node.h"

namespace drevo {

/// Declares them all on the root of an object's tree.
void DeclareOptions(const XMLNodePtr& root);

}  // namespace drevo
