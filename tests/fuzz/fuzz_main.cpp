// The entry of one fuzz target for libFuzzer; the build names it.
#include <algorithm>

#include "fuzz/targets.h"

namespace {

const drevo::fuzz::Target& Chosen() {
  static const drevo::fuzz::Target& target =
      *std::ranges::find(drevo::fuzz::Targets(), DREVO_FUZZ_TARGET, &drevo::fuzz::Target::name);
  return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Chosen().run({data, size});
  return 0;
}
