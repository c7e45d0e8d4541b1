// Describing a track to FFmpeg, so that its packets can be decoded like those of any other source.
#pragma once

#include "media/ffmpeg/format_holder.h"
#include "mxf/essence/container.h"

namespace drevo::mxf {

/// Adds a stream, whose times count edit units, for the opened `container`.
HRESULT AddStream(const CDataContainer& container, AVFormatContextFFM& holder);

}  // namespace drevo::mxf
