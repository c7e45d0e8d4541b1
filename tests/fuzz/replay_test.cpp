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

}  // namespace
}  // namespace drevo::fuzz
