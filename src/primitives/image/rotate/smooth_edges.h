// Softens the staircase outline of a warped region: along each slanted edge, the pixel just outside takes a share of
// its neighbour just inside, by how close the edge passes to its centre.
#pragma once

#include "primitives/image/rotate/geometry.h"

namespace drevo::rotate {

/// `quad` and `orientation` are those whose spans were written, and `box` the destination rectangle. Reads and writes
/// pixels of `box` only.
void SmoothWarpEdges(const Image<uint8_t>& dst, PixelLayoutCode code, const WarpQuad& quad, const PixelBox& box,
                     int orientation);

}  // namespace drevo::rotate
