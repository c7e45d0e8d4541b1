/*
 * Designs the low-pass prototype: each entry is a sinc value times a Kaiser window value, which
 * comes from the Bessel series, and a last pass scales them all to the wanted sum.
 */
#include "primitives/resample/filter_design.h"

#include <cmath>
#include <numbers>

#include "primitives/dispatch/simd_level.h"
#include "primitives/vector/block_loop.h"
#include "primitives/vector/memory.h"

namespace drevo {

double BesselI0(double z) {
  constexpr double kLastTerm = 1e-21;
  double sum = 1;
  double term = 1;
  for (int k = 1; term >= kLastTerm * sum && std::isfinite(sum); ++k) {
    // Each term is the one before times (z / 2 / k)^2: for z = 2 they are 1, 1, 1/4, 1/36. An
    // infinite or NaN sum ends the loop.
    const double factor = z / 2 / k;
    term *= factor * factor;
    sum += term;
  }
  return sum;
}

void DesignResamplerFilter(std::span<double> prototype, int64_t period, double cutoff, double kaiserBeta) {
  const int64_t last = std::ssize(prototype) - 1;
  const double angleStep = std::numbers::pi / period;
  const double radiusStep = 1.0 / last;
  const double windowScale = 1 / BesselI0(kaiserBeta);
  // The order of the three factors affects rounding, so it is part of the result at each level.
  const bool scalesSincFirst = SimdCpuLevel() == SimdLevel::kAvx;

  // The limit of the sinc at 0, where the formula would divide 0 by 0. `prototype` needs at least
  // two entries, as `last` is a divisor.
  prototype[0] = cutoff;
  for (int64_t x = 1; x <= last; ++x) {
    const double sinc = std::sin(cutoff * angleStep * x) / (x * angleStep);
    const double radius = x * radiusStep;
    // Rounding can take the radius just past 1 at the end; fmax keeps the root from becoming NaN.
    const double window = BesselI0(kaiserBeta * std::sqrt(std::fmax(1 - radius * radius, 0)));
    prototype[x] = scalesSincFirst ? sinc * windowScale * window : window * windowScale * sinc;
  }

  // Only the right half is stored, so the side counts twice and the centre once.
  double oneSide = 0;
  for (int64_t x = period; x <= last; x += period) oneSide += prototype[x];
  MultiplyVectorByConstant_64f(1 / (cutoff + 2 * oneSide), prototype.data(), static_cast<int32_t>(prototype.size()));
}

SimdStatus MultiplyVectorByConstant_64f(double factor, double* vector, int32_t count) {
  if (const SimdStatus status = CheckVectors(count, vector); IsError(status) || factor == 1) return status;
  if (factor == 0) return ZeroVector(vector, count);
  MapVectors(vector, vector, count, [=](__m128i two) { return _mm_castsi128_pd(two) * factor; });
  return SimdStatus::kOk;
}

}  // namespace drevo
