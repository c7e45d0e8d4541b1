// The low-pass prototype from which a resampler's phases are taken.
#pragma once

#include <cstdint>
#include <span>

#include "primitives/types.h"

namespace drevo {

/// The modified Bessel function of order 0. Infinite from about 713 on.
double BesselI0(double z);

/// Fills `prototype` with the right half of a Kaiser-windowed sinc, from its centre to the end of the window.
/// `period` of its entries make one sample of the lower rate; the values at whole periods, both sides counted, add up
/// to 1.
void DesignResamplerFilter(std::span<double> prototype, int64_t period, double cutoff, double kaiserBeta);

/// A factor of 1 leaves the vector alone, and a factor of 0 gives +0 even for infinities and NaNs.
SimdStatus MultiplyVectorByConstant_64f(double factor, double* vector, int32_t count);

}  // namespace drevo
