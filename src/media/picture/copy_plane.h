// The copy of a picture plane that is not converted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/types.h"

namespace drevo {

/// `size.width` counts bytes; a pitch may be negative. Long rows bypass the cache, since a picture that is copied is
/// read next by another thread or a device. The copy is ordered before whatever the caller does next.
void CopyPlane(const uint8_t* source, ptrdiff_t sourcePitch, uint8_t* destination, ptrdiff_t destinationPitch,
               ImageSize size);

}  // namespace drevo
