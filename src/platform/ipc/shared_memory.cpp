/*
 * Shares a block of memory between processes through an anonymous file. Create sizes the file and
 * then seals it against shrinking, and Map takes a received descriptor only where that seal is
 * present. Both end in MapAs, which stores the length in the deleter, so that the whole mapping is
 * released at once.
 */
#include "platform/ipc/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drevo {

SharedMemory SharedMemory::Create(size_t bytes) {
  Descriptor file(memfd_create("drevo", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file || ftruncate(file.Get(), static_cast<off_t>(bytes)) != 0) return {};
  if (fcntl(file.Get(), F_ADD_SEALS, F_SEAL_SHRINK) != 0) return {};
  return MapAs(std::move(file), bytes, PROT_READ | PROT_WRITE);
}

SharedMemory SharedMemory::Map(Descriptor file) {
  const int seals = fcntl(file.Get(), F_GET_SEALS);
  struct stat status;
  // The seal is checked before the size is read, so the file cannot shrink between fstat and mmap.
  if (seals < 0 || !(seals & F_SEAL_SHRINK) || fstat(file.Get(), &status) != 0) return {};
  // The mapping keeps the memory, so that a reader who keeps many does not hold a descriptor for each.
  SharedMemory memory = MapAs(std::move(file), status.st_size, PROT_READ | PROT_WRITE);
  memory.file_ = {};
  return memory;
}

SharedMemory SharedMemory::MapAs(Descriptor file, size_t bytes, int protection) {
  void* const pages = mmap(nullptr, bytes, protection, MAP_SHARED, file.Get(), 0);
  if (pages == MAP_FAILED) return {};
  SharedMemory memory;
  memory.file_ = std::move(file);
  memory.pages_ = {static_cast<uint8_t*>(pages), Unmap{bytes}};
  return memory;
}

void SharedMemory::Unmap::operator()(uint8_t* pages) const { munmap(pages, size); }

}  // namespace drevo
