// Folds surplus channels into those that are kept.
#pragma once

#include <cstdint>
#include <span>

namespace drevo {

/// Adds the planes from `target` on into the first `target`, without gain: all into one for mono, else centre, LFE and
/// surrounds into their sides. Planes from the twelfth on are then left out. 16-bit sums saturate.
void DownmixPlanes(std::span<uint8_t* const> planes, int32_t target, int32_t samples, bool isFloat);

}  // namespace drevo
