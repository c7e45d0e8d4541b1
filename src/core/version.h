// The version of this module. Programs carry no version resource on Linux, so no other file has one to read.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "drevo/result.h"

namespace drevo {

/// The product's version and then the file's, each as two words of two 16-bit numbers, most significant first.
using VersionNumbers = std::array<uint32_t, 4>;

/// The project's version when `path` is `ModulePath()`; else kErrNotFound, with the numbers cleared.
HRESULT GetFileVersionNumbers(std::u16string_view path, VersionNumbers& numbers);

}  // namespace drevo
