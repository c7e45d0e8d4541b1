/*
 * Reads six weights per position from a sampled window and scales them to a common sum. The window
 * is built on first use and shared by later calls. Sums run in an order chosen by arithmetic and
 * position, because float addition gives different last bits in a different order.
 */
#include "primitives/image/resize/lanczos_weights.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace drevo::resize {
namespace {

constexpr int kLobes = 3;
constexpr int kEntriesPerLobe = 100;

float WindowAt(float distance) {
  const auto& table = LanczosWindowTable();
  // Distance 0.255 becomes 25.5, halfway between entries 25 and 26. From 3 on it stays at 300,
  // whose neighbour is the last entry, 301.
  const float position = std::min<float>(std::abs(distance), kLobes) * kEntriesPerLobe;
  const int i = static_cast<int>(position);
  return (table[i + 1] - table[i]) * (position - i) + table[i];
}

/// The order in which the weights of a position are added up. From level 1 on, positions go in pairs.
std::array<int, kLanczosTaps> SumOrder(Arithmetic arithmetic, size_t position, size_t count) {
  if (arithmetic == Arithmetic::kGeneric) return {0, 1, 2, 3, 4, 5};
  if (position % 2 == 1) return {0, 1, 3, 4, 5, 2};
  if (position + 1 < count) return {1, 2, 3, 0, 5, 4};
  return {0, 1, 3, 2, 4, 5};
}

}  // namespace

const std::array<float, 302>& LanczosWindowTable() {
  static const auto table = [] {
    std::array<float, 302> window{1};
    // Entry 0 is preset because the formula would divide zero by zero there.
    for (int i = 1; i < kLobes * kEntriesPerLobe; ++i) {
      const double angle = std::numbers::pi * i / kEntriesPerLobe;
      const double value = kLobes * std::sin(angle) * std::sin(angle / kLobes) / (angle * angle);
      window[i] = static_cast<float>(std::round(value * 1e8) / 1e8);
    }
    window[kEntriesPerLobe] = -0.f;
    window[2 * kEntriesPerLobe] = 0;
    return window;
  }();
  return table;
}

void ComputeLanczosWeights(std::span<const float> fractions, float* weights, Arithmetic arithmetic) {
  for (size_t i = 0; i < fractions.size(); ++i, weights += kLanczosTaps) {
    const float toFirstTap = -2 - fractions[i];
    for (int k = 0; k < kLanczosTaps; ++k) weights[k] = WindowAt(toFirstTap + k);
    // At fraction 0.5 the raw weights add up to about 0.994, which would darken flat areas.
    float sum = 0;
    for (const int k : SumOrder(arithmetic, i, fractions.size())) sum += weights[k];
    for (int k = 0; k < kLanczosTaps; ++k) weights[k] /= sum;
  }
}

}  // namespace drevo::resize
