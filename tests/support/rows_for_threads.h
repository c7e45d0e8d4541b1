// The rows of a table that the thread sanitizer's build runs.
#pragma once

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace drevo::test {

/// Whether this is the thread sanitizer's build, which is there for the threads and not for where each picture and
/// sample lies, and runs each module call many times slower.
#ifdef __SANITIZE_THREAD__
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

/// The rows of a table of where pictures and sound lie that this build runs: under the thread sanitizer, the rows of
/// `names` alone (one of each kind of file, so that each reader's threads are still run), and elsewhere all of them. A
/// name with no row is a fault of the table, thrown at once.
template <typename Row>
std::vector<Row> RowsForThisBuild(std::span<const Row> rows, std::span<const std::string_view> names) {
  if (!kUnderThreadSanitizer) return {rows.begin(), rows.end()};
  std::vector<Row> chosen;
  for (const std::string_view name : names) {
    const auto row = std::ranges::find_if(rows, [&](const Row& each) { return std::string_view(each.name) == name; });
    if (row == rows.end()) throw std::logic_error("no row " + std::string(name));
    chosen.push_back(*row);
  }
  return chosen;
}

}  // namespace drevo::test
