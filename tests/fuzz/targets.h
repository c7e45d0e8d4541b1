// The fuzz targets: each feeds one parser, or the whole reader, with bytes from outside. libFuzzer drives them in the
// fuzz build, and the normal suites replay the inputs of every fault they found.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace drevo::fuzz {

struct Target {
  std::string_view name;
  void (*run)(std::span<const uint8_t> bytes);
};

std::span<const Target> Targets();

}  // namespace drevo::fuzz
