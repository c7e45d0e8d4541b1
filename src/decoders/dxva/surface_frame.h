// Frames whose planes lie in a surface.
#pragma once

#include "decoders/dxva/device.h"

namespace drevo {

/// Makes the empty `frame` show the top left `size` of the surface, which stays locked for as long as anything refers
/// to the planes. `kErrUnsupportedFormat` for a format that has no pixel format.
HRESULT AttachSurface(AVFrame& frame, DxvaSurfacePtr surface, ImageSize size);

}  // namespace drevo
