// The rotation behind RotateImage_8u_C1 and its kin, for every pixel format.
#pragma once

#include "primitives/image/rotate/request.h"
#include "primitives/image/rotate/rotate.h"

namespace drevo::rotate {

/// An exact turn that misses the destination rectangle answers kRoiOutsideImage. Any other rotation is a warp, and
/// answers as WarpAffineDriver does.
SimdStatus RotateImageDriver(Request request, double angle, double xShift, double yShift, int32_t interpolation);

}  // namespace drevo::rotate
