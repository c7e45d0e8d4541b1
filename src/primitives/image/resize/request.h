// What the two drivers share: checking a request, sizing its result and walking its planes.
#pragma once

#include <cstddef>
#include <optional>

#include "primitives/image/resize/drivers.h"

namespace drevo::resize {

/// Added before a position or a count is truncated, so that a whole number that came out a little low stays whole.
inline constexpr double kEpsilon = 1e-7;

/// The pointers, the sizes and the factors.
SimdStatus CheckRequest(const Request& request);

bool HasKnownLayout(const Request& request);

/// Of a request that passed CheckRequest.
ImageRect ClippedRect(const Request& request);

/// The size of the result, or nothing when it is less than half a pixel in either direction.
std::optional<ImageSize> ScaledSize(const Request& request);

/// The layout that a kernel sees: a plane has one channel.
inline Layout KernelLayout(const Request& request) { return request.planar ? Layout{} : request.layout; }

/// An interleaved image is its own only plane.
struct Plane {
  const uint8_t* src;
  uint8_t* dst;
};

int PlaneCount(const Request& request);
Plane PlaneOf(const Request& request, int index);

}  // namespace drevo::resize
