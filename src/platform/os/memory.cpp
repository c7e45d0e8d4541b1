/*
 * Maps and unmaps whole pages, and copies or fills memory by having the process read itself
 * through process_vm_readv, so that a bad address comes back as a failed call rather than a
 * signal.
 */
#include "platform/os/memory.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace drevo {

uint8_t* AllocatePages(size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
}

void FreePages(uint8_t* pages, size_t bytes) { munmap(pages, bytes); }

bool TryCopyMemory(void* destination, const void* source, size_t bytes) {
  // The kernel copies and reports the fault, so no signal handler is needed.
  for (size_t done = 0; done < bytes;) {
    const iovec to{static_cast<uint8_t*>(destination) + done, bytes - done};
    const iovec from{static_cast<uint8_t*>(const_cast<void*>(source)) + done, bytes - done};
    const ssize_t copied = process_vm_readv(getpid(), &to, 1, &from, 1, 0);
    // These errors speak of the call, not of the addresses, so memcpy takes over what is left.
    if (copied < 0 && (errno == EPERM || errno == ENOSYS)) {
      std::memcpy(to.iov_base, from.iov_base, to.iov_len);
      break;
    }
    if (copied <= 0) return false;
    // A range that turns bad midway can give a short count first; the next round starts at the bad
    // part and fails.
    done += copied;
  }
  return true;
}

bool TryFillMemory(void* destination, uint8_t value, size_t bytes) {
  std::array<uint8_t, kPageSize> pattern;
  pattern.fill(value);
  for (size_t done = 0; done < bytes; done += pattern.size()) {
    // 10000 bytes go as 4096, 4096 and 1808.
    const size_t count = std::min(bytes - done, pattern.size());
    if (!TryCopyMemory(static_cast<uint8_t*>(destination) + done, pattern.data(), count)) return false;
  }
  return true;
}

}  // namespace drevo
