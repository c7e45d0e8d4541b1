// The two drivers behind ResizeImage, for every sample type and layout. Both answer, in this order: kNullPointer;
// kBadSize for the source or its rectangle; kRoiOutsideImage; kBadSize for the destination; kBadScaleFactor;
// kBadInterpolation; kDestinationTooSmall; kBadArgument for a type, layout or shift; kNoMemory.
#pragma once

#include "primitives/image/resize/formats.h"
#include "primitives/image/resize/resize.h"

namespace drevo::resize {

/// The arguments of ResizeImage, and what kind of images they describe.
struct Request {
  const void* src;
  ImageSize srcSize;
  int32_t srcStep;
  const ImageRect* srcRect;
  void* dst;
  int32_t dstStep;
  ImageSize dstSize;
  double xFactor;
  double yFactor;
  Layout layout;
  ElementType type = ElementType::k8u;

  /// `src` and `dst` point at arrays of plane pointers: four if the layout has four channels, otherwise three.
  bool planar = false;
};

struct Sampling {
  /// Source pixels added to every position. One that leaves the rectangle takes its nearest column or row.
  double xShift = 0;
  double yShift = 0;

  /// If not, the factors are the source distances between neighbouring destination pixels.
  bool factorsAreScales = true;
};

/// Nearest and linear for all types; cubic and Lanczos for all but k16s.
SimdStatus ResizeInterpolate(const Request& request, ResizeMethod method, const Sampling& sampling = {});

/// For all types but k16s. Whatever part of an area lies outside the rectangle counts as zero.
SimdStatus ResizeSuperSample(const Request& request);

}  // namespace drevo::resize
