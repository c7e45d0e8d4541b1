// The fuzz targets: each feeds one parser, or the whole reader, with bytes from outside. libFuzzer drives them in the
// fuzz build, and the normal suites replay the inputs of every fault they found.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace drevo::fuzz {

struct Target {
  std::string_view name;
  void (*run)(std::span<const uint8_t> bytes);
  /// A valid input to start from, where no tool outside makes one; may be null.
  std::vector<uint8_t> (*seed)() = nullptr;
};

std::span<const Target> Targets();

}  // namespace drevo::fuzz
