// Makes one FFmpeg stream describe the same as another.
#pragma once

#include "drevo/result.h"
#include "media/ffmpeg/api.h"

namespace drevo {

/// Copies the codec parameters, times, rates, aspect and metadata; not the index, the id or the index entries.
HRESULT CopyStreamParameters(const AVStream* source, AVStream* target);

}  // namespace drevo
