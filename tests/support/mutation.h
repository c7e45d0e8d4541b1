// Feeds a parser damaged copies of a valid input. The parser may answer anything, but must neither crash nor hang.
//
//   ForEachMutation(ReadBytes(clip), [](std::span<const uint8_t> bytes) { ParseIndex(bytes); });
//
// Each copy fills a heap block exactly and has no terminator, so the address sanitizer sees any read beyond it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace drevo::test {

struct MutationPlan {
  int count = 300;
  uint32_t seed = 1;  ///< The same seed gives the same copies.
};

/// The first copy is empty. The others are cut short, or have bits flipped, fields set to extreme values and runs
/// dropped or repeated, with a bias to the two ends, where headers and indexes lie. A failure names the copy.
void ForEachMutation(std::span<const uint8_t> valid, const std::function<void(std::span<const uint8_t>)>& parse,
                     MutationPlan plan = {});
void ForEachMutation(std::string_view valid, const std::function<void(std::string_view)>& parse,
                     MutationPlan plan = {});
void ForEachMutation(std::u16string_view valid, const std::function<void(std::u16string_view)>& parse,
                     MutationPlan plan = {});

}  // namespace drevo::test
