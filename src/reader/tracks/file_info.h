// Publishing what is known about an opened source.
#pragma once

#include "media/ffmpeg/format_holder.h"
#include "props/xml_node.h"

namespace drevo {

/// Writes format, timing, size, bit rate, metadata and timecode into `node`, with a child for each program and stream.
void PublishFileInfo(AVFormatContextFFM& source, const XMLNodePtr& node);

}  // namespace drevo
