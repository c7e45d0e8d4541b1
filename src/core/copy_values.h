// Copying runs of plain values, such as bytes and samples.
#pragma once

#include <algorithm>
#include <iterator>
#include <ranges>

namespace drevo {

/// Copies all of `from` to `to` and gives the end of what was written. std::ranges::copy from a span or a vector
/// copies element by element in libstdc++ 12; std::copy unwraps their iterators to pointers and moves the whole run
/// at once.
template <std::ranges::contiguous_range Range, std::contiguous_iterator Out>
Out CopyValues(const Range& from, Out to) {
  return std::copy(std::ranges::begin(from), std::ranges::end(from), to);
}

}  // namespace drevo
