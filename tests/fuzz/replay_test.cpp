// Every input with which a fuzz target once found a fault, fed to it again.

#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/targets.h"
#include "support/scratch.h"

namespace drevo::fuzz {
namespace {

TEST(Fuzz, FoundFaultsStayMended) {
  const std::filesystem::path folder = DREVO_FUZZ_REGRESSIONS;
  int replayed = 0;
  for (const Target& target : Targets()) {
    if (!std::filesystem::exists(folder / target.name)) continue;
    for (const auto& input : std::filesystem::directory_iterator(folder / target.name)) {
      SCOPED_TRACE(input.path().string());
      target.run(test::ReadBytes(input.path()));
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

// The seeds that targets make for themselves are what their parsers read whole.
TEST(Fuzz, OwnSeedsAreValidInputs) {
  for (const Target& target : Targets()) {
    if (!target.seed) continue;
    SCOPED_TRACE(target.name);
    const std::vector<uint8_t> seed = target.seed();
    EXPECT_FALSE(seed.empty());
    target.run(seed);
  }
}

}  // namespace
}  // namespace drevo::fuzz
