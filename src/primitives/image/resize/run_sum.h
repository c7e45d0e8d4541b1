// The order in which super-sampling adds up the whole columns of a destination pixel, when they are floats.
#pragma once

#include <cstddef>

#include "primitives/image/resize/formats.h"

namespace drevo::resize {

/// Columns are added one by one up to a multiple of `alignment`, then in whole groups dealt over the lanes, then one by
/// one again. In between, the lanes are folded by halves down to four and those are added in two pairs.
struct RunOrder {
  int alignment = 1;
  int group = 0;  ///< 0: no lanes at all.
  int lanes = 0;
  bool pairsEvenAndOdd = false;  ///< (0 + 2) + (1 + 3), not (0 + 1) + (2 + 3).
};

/// `wholeColumns` and `wholeRows` say whether a destination pixel covers a whole number of them.
RunOrder RunOrderFor(Arithmetic arithmetic, int channels, bool wholeColumns, bool wholeRows);

/// `start` plus the columns `first` to `first + count - 1` of one channel, which lie `stride` floats apart.
float SumRun(float start, const float* channel, size_t stride, size_t first, size_t count, const RunOrder& order);

}  // namespace drevo::resize
