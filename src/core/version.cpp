/*
 * Answers from compile-time constants without opening a file; each word packs two numbers, so 1
 * and 2 become 0x00010002.
 */
#include "core/version.h"

#include "platform/os/process.h"

namespace drevo {

HRESULT GetFileVersionNumbers(std::u16string_view path, VersionNumbers& numbers) {
  constexpr uint32_t kVersion[] = {DREVO_VERSION_NUMBERS};
  constexpr uint32_t kHigh = kVersion[0] << 16 | kVersion[1];
  constexpr uint32_t kLow = kVersion[2] << 16 | kVersion[3];

  numbers = {};
  if (path != ModulePath()) return kErrNotFound;
  numbers = {kHigh, kLow, kHigh, kLow};
  return S_OK;
}

}  // namespace drevo
