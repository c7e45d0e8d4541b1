// The entry of one fuzz target for libFuzzer; the build names it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/targets.h"

namespace {

const drevo::fuzz::Target& Chosen() {
  static const drevo::fuzz::Target& target =
      *std::ranges::find(drevo::fuzz::Targets(), DREVO_FUZZ_TARGET, &drevo::fuzz::Target::name);
  return target;
}

}  // namespace

/// With DREVO_FUZZ_SEED set to a path, writes the target's own seed there before the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* const path = std::getenv("DREVO_FUZZ_SEED");
  if (!path || !Chosen().seed) return 0;
  const std::vector<uint8_t> seed = Chosen().seed();
  if (FILE* file = std::fopen(path, "wb")) {
    std::fwrite(seed.data(), 1, seed.size(), file);
    std::fclose(file);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Chosen().run({data, size});
  return 0;
}
