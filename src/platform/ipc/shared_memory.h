// Memory that one process writes and another reads, and hands back.
#pragma once

#include <memory>
#include <span>

#include "platform/os/file.h"

namespace drevo {

/// A mapped file without a name. It can never shrink, so the writer cannot make the reader fault.
class SharedMemory {
 public:
  /// Room to write; empty on failure.
  static SharedMemory Create(size_t bytes);
  /// Another process's memory, to read and to say, where it keeps a flag for that, when it is done with it; empty
  /// unless `file` is such as Create makes.
  static SharedMemory Map(Descriptor file);

  std::span<uint8_t> Bytes() const { return {pages_.get(), pages_ ? pages_.get_deleter().size : 0}; }
  /// What the reader needs for Map; empty in the reader's own.
  const Descriptor& GetDescriptor() const { return file_; }

 private:
  struct Unmap {
    void operator()(uint8_t* pages) const;
    size_t size;
  };
  static SharedMemory MapAs(Descriptor file, size_t bytes, int protection);

  Descriptor file_;
  std::unique_ptr<uint8_t, Unmap> pages_{nullptr, Unmap{0}};
};

}  // namespace drevo
