/*
 * Adds each surplus plane into the kept planes that a table names for it as a bit mask of plane
 * indices. Destinations lie below `target` and sources from it on, so no plane is both read and
 * written.
 */
#include "media/audio/downmix.h"

#include <bit>

#include "primitives/vector/sample_arithmetic.h"

namespace drevo {
namespace {

// Sets of kept planes.
constexpr unsigned kLeft = 1 << 0;
constexpr unsigned kRight = 1 << 1;
constexpr unsigned kLeftSurround = 1 << 4;
constexpr unsigned kRightSurround = 1 << 5;

constexpr int32_t kSurroundChannels = 6;

struct Fold {
  unsigned withoutSurround;
  unsigned withSurround;  ///< When the surround pair is among the kept planes.
};

/// By source plane.
constexpr Fold kFolds[] = {
    {},
    {},
    {kLeft | kRight},
    {kLeft | kRight},
    {kLeft},
    {kRight},
    {kLeft, kLeft | kLeftSurround},
    {kRight, kRight | kRightSurround},
    {kLeft | kRight, kLeftSurround | kRightSurround},
    {kLeft, kLeft | kLeftSurround},
    {kRight, kRight | kRightSurround},
};

unsigned DestinationsOf(size_t plane, int32_t target) {
  if (target == 1) return kLeft;
  if (plane >= std::size(kFolds)) return 0;
  // The surround pair is planes 4 and 5, so five kept planes still use the first column. Folding 8
  // into 6 adds plane 6 to planes 0 and 4; folding 8 into 2 adds it to plane 0.
  return target >= kSurroundChannels ? kFolds[plane].withSurround : kFolds[plane].withoutSurround;
}

template <class Sample, SimdStatus (*kAdd)(const Sample*, Sample*, int32_t)>
void AddPlane(const uint8_t* from, uint8_t* to, int32_t samples) {
  kAdd(reinterpret_cast<const Sample*>(from), reinterpret_cast<Sample*>(to), samples);
}

}  // namespace

void DownmixPlanes(std::span<uint8_t* const> planes, int32_t target, int32_t samples, bool isFloat) {
  if (target < 1) return;
  const auto add = isFloat ? AddPlane<float, AddVector_32f> : AddPlane<int16_t, AddVector_16s>;
  for (size_t plane = target; plane < planes.size(); ++plane) {
    // Each round clears the lowest set bit: 0b110000 gives plane 4, then plane 5, then ends.
    for (unsigned rest = DestinationsOf(plane, target); rest != 0; rest &= rest - 1) {
      add(planes[plane], planes[std::countr_zero(rest)], samples);
    }
  }
}

}  // namespace drevo
