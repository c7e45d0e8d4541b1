/*
 * Damages copies of a valid input and hands each to a parser, for bytes and for two kinds of text
 * alike. `Feed` makes every copy afresh from the valid input, so damage does not add up from one
 * to the next, while one generator runs through them all; copy number 200 therefore depends on
 * those before it.
 */
#include "support/mutation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <vector>

namespace drevo::test {
namespace {

template <class Unit>
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : random_(seed) {}

  void Damage(std::vector<Unit>& data) {
    if (data.empty()) return;
    // The position lies below the size, so a cut always takes something away.
    if (Below(4) == 0) return data.resize(Position(data.size()));
    for (size_t left = 1 + Below(3); left > 0 && !data.empty(); --left) DamageOnce(data);
  }

 private:
  // The limit must not be 0. The plain remainder gives the same values with every standard
  // library, which the standard's distributions do not promise.
  size_t Below(size_t limit) { return random_() % limit; }

  /// Anywhere half of the time; else near an end, each order of magnitude of the distance being as likely as the next.
  size_t Position(size_t size) {
    if (Below(2) == 0) return Below(size);
    // For 1000 units the limit is 16, 32 and so on up to 8192, capped at 1000, so small distances
    // come up far more often. Two thirds of them count from the start, one third from the end.
    const size_t distance = Below(std::min(size, size_t{16} << Below(std::bit_width(size))));
    return Below(3) == 0 ? size - 1 - distance : distance;
  }

  void DamageOnce(std::vector<Unit>& data) {
    constexpr uint8_t kExtremes[] = {0x00, 0x7F, 0x80, 0xFF, '9'};
    const auto at = data.begin() + Position(data.size());
    const size_t room = data.end() - at;
    // A copy of 1 to 32 units, fewer near the end, because a vector must not be given a range of
    // its own to insert.
    const std::vector<Unit> run(at, at + std::min(room, 1 + Below(32)));
    switch (Below(6)) {
      case 0: *at ^= static_cast<Unit>(1 << Below(8 * sizeof(Unit))); break;
      case 1: *at = data[Below(data.size())]; break;  // In a text this strews its own punctuation about.
      case 2: data.erase(at, at + run.size()); break;
      case 3: data.insert(at, run.begin(), run.end()); break;
      // Takes two of the six draws, so extreme fields, of 1, 2, 4 or 8 units where there is room,
      // are twice as likely as each other damage.
      default: {
        const size_t fieldSize = std::min(room, size_t{1} << Below(4));
        std::fill_n(at, fieldSize, static_cast<Unit>(kExtremes[Below(std::size(kExtremes))]));
      }
    }
  }

  std::mt19937_64 random_;
};

template <class View>
void Feed(View valid, const std::function<void(View)>& parse, MutationPlan plan) {
  using Unit = typename View::value_type;
  Mutator<Unit> mutator(plan.seed);
  for (int index = 0; index < plan.count && !testing::Test::HasFatalFailure(); ++index) {
    SCOPED_TRACE(testing::Message() << "mutation " << index << " of seed " << plan.seed);
    std::vector<Unit> damaged(valid.begin(), index == 0 ? valid.begin() : valid.end());
    mutator.Damage(damaged);
    // Copied once more because the damaged vector may have spare capacity behind its end, where a
    // read too far would go unnoticed.
    const std::vector<Unit> exact = damaged;
    parse(View(exact.data(), exact.size()));
  }
}

}  // namespace

void ForEachMutation(std::span<const uint8_t> valid, const std::function<void(std::span<const uint8_t>)>& parse,
                     MutationPlan plan) {
  Feed(valid, parse, plan);
}

void ForEachMutation(std::string_view valid, const std::function<void(std::string_view)>& parse, MutationPlan plan) {
  Feed(valid, parse, plan);
}

void ForEachMutation(std::u16string_view valid, const std::function<void(std::u16string_view)>& parse,
                     MutationPlan plan) {
  Feed(valid, parse, plan);
}

}  // namespace drevo::test
