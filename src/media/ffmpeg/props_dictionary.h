// Hands the options of a property node to FFmpeg.
#pragma once

#include <optional>

#include "media/ffmpeg/dictionary.h"
#include "props/xml_node.h"

namespace drevo {

/// Copies the attributes at the paths in `names` or, without that list, all of the node's own attributes except those
/// in `skip` (in any case). `flags` are those of `av_dict_set`. Answers how many there were; 0 for a null node.
int PropsToAVDictionary(const XMLNodePtr& node, Dictionary& dictionary, std::optional<NameList> names = {},
                        NameList skip = {}, int flags = 0);

}  // namespace drevo
