/*
 * Adds up a run of floats in a chosen order. Float addition rounds at each step, so the grouping
 * affects the last bits of the result; RunOrderFor picks the grouping and SumRun carries it out.
 */
#include "primitives/image/resize/run_sum.h"

namespace drevo::resize {

RunOrder RunOrderFor(Arithmetic arithmetic, int channels, bool wholeColumns, bool wholeRows) {
  const bool avx = arithmetic == Arithmetic::kAvx;
  if (channels == 4 && avx) return {.group = wholeColumns ? 16 : 8, .lanes = 8};
  if (channels != 1) return {};
  if (wholeColumns && !wholeRows) return avx ? RunOrder{.alignment = 8, .group = 4, .lanes = 4} : RunOrder{};
  if (avx) return {.alignment = 8, .group = 16, .lanes = 16};
  return {.alignment = 4, .group = 8, .lanes = 8, .pairsEvenAndOdd = arithmetic == Arithmetic::kGeneric};
}

float SumRun(float start, const float* channel, size_t stride, size_t first, size_t count, const RunOrder& order) {
  constexpr int kMaxLanes = 16;
  const size_t end = first + count;
  // Rounds up by masking, so the alignment must be a power of two: 5 with alignment 4 becomes 8.
  const size_t aligned = (first + order.alignment - 1) & -static_cast<size_t>(order.alignment);
  float sum = start;
  size_t x = first;
  if (order.group != 0 && aligned + order.group <= end) {
    for (; x < aligned; ++x) sum += channel[x * stride];
    // Lane 0 carries the start value and the leading columns; the other lanes begin at 0.
    float lanes[kMaxLanes] = {sum};
    for (const size_t groupsEnd = end - (end - aligned) % order.group; x < groupsEnd;) {
      for (int lane = 0; lane < order.lanes; ++lane, ++x) lanes[lane] += channel[x * stride];
    }
    // Sixteen lanes fold twice, eight once, four not at all.
    for (int half = order.lanes / 2; half >= 4; half /= 2) {
      for (int lane = 0; lane < half; ++lane) lanes[lane] += lanes[lane + half];
    }
    sum = order.pairsEvenAndOdd ? (lanes[0] + lanes[2]) + (lanes[1] + lanes[3])
                                : (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  }
  for (; x < end; ++x) sum += channel[x * stride];
  return sum;
}

}  // namespace drevo::resize
