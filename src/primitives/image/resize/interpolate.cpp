/*
 * Settles what can fail first, then runs one kernel once for each plane. The method that suits the
 * source size decides the kernel, the axis tables and the number of work rows, so all three have
 * to come from the same table entry. Error returns come before the first kernel call, so a refused
 * request leaves the destination as it was.
 */
#include <algorithm>
#include <cmath>

#include "primitives/image/resize/axis.h"
#include "primitives/image/resize/request.h"

namespace drevo::resize {
namespace {

struct Method {
  ResizeMethod code;
  int32_t smallestImage;
  int taps;
  KernelsByType ResizeKernelTable::*kernels;
};

/// An image too small for one method takes the next.
constexpr Method kMethods[] = {
    {ResizeMethod::kLanczos, 8, 6, &ResizeKernelTable::lanczos},
    {ResizeMethod::kCubic, 4, 4, &ResizeKernelTable::cubic},
    {ResizeMethod::kLinear, 2, 2, &ResizeKernelTable::linear},
    {ResizeMethod::kNearest, 1, 0, &ResizeKernelTable::nearest},
};

// Goes by the shorter side of the whole image, not of the rectangle: Lanczos on 20 x 3 pixels
// passes over cubic, which needs 4, and stops at linear. The loop ends at the nearest entry at the
// latest, because CheckRequest has refused sides below 1.
const Method* FindMethod(ResizeMethod code, ImageSize image) {
  const Method* method = std::ranges::find(kMethods, code, &Method::code);
  if (method == std::end(kMethods)) return nullptr;
  while (std::min(image.width, image.height) < method->smallestImage) ++method;
  return method;
}

bool IsKnown(ElementType type) { return type >= ElementType::k8u && type <= ElementType::k16s; }

}  // namespace

SimdStatus ResizeInterpolate(const Request& request, ResizeMethod code, const Sampling& sampling) {
  if (const SimdStatus status = CheckRequest(request); status != SimdStatus::kOk) return status;
  const Method* method = FindMethod(code, request.srcSize);
  if (!method) return SimdStatus::kBadInterpolation;
  const KernelsByType kernels = ResizeKernelTable().*method->kernels;
  const Kernel kernel = IsKnown(request.type) ? kernels[static_cast<int>(request.type)] : nullptr;
  // An unknown type has to wait for kBadArgument below, which ranks after kDestinationTooSmall.
  // k16s with cubic ends here, but on a 3 x 3 source the method has already become linear and goes
  // on.
  if (IsKnown(request.type) && !kernel) return SimdStatus::kBadInterpolation;

  const ImageRect rect = ClippedRect(request);
  const Axis x{request.srcSize.width, rect.x, rect.width, request.xFactor, sampling.xShift, sampling.factorsAreScales};
  const Axis y{request.srcSize.height, rect.y,          rect.height,
               request.yFactor,        sampling.yShift, sampling.factorsAreScales};
  const std::optional<ImageSize> size = sampling.factorsAreScales
                                            ? ScaledSize(request)
                                            : ImageSize{SteppedExtent(x, method->code, request.dstSize.width),
                                                        SteppedExtent(y, method->code, request.dstSize.height)};
  if (!size) return SimdStatus::kDestinationTooSmall;
  if (!kernel || !HasKnownLayout(request) || !std::isfinite(x.shift) || !std::isfinite(y.shift)) {
    return SimdStatus::kBadArgument;
  }

  AxisTables columns(method->code, request.type, size->width);
  AxisTables rows(method->code, request.type, size->height);
  const WorkRows work(method->taps, size->width, KernelLayout(request));
  if (!columns || !rows || !work) return SimdStatus::kNoMemory;

  Job job{nullptr,         request.srcStep, request.srcSize, nullptr,    request.dstStep, *size, KernelLayout(request),
          columns.Fill(x), rows.Fill(y),    &work,           rect.x == 0};
  // Planes differ in their two pointers alone, so they share the tables and reuse the work rows
  // one after another.
  for (int i = 0; i < PlaneCount(request); ++i) {
    const Plane plane = PlaneOf(request, i);
    job.src = plane.src;
    job.dst = plane.dst;
    kernel(job);
  }
  return SimdStatus::kOk;
}

}  // namespace drevo::resize
