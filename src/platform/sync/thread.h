// The module's own threads. Their stacks are sized to what the module's work takes, rather than to the process's
// default, which follows the stack limit of the host's shell (8 MiB as a rule): every thread's stack is address space
// that a host under a limit of it shares with the decoders' threads and its own.
#pragma once

#include <pthread.h>

#include <functional>
#include <optional>
#include <utility>

namespace drevo {

/// A thread that is joined or detached, as std::thread is, but joined by its destructor where neither was done.
class OwnThread {
 public:
  OwnThread() = default;
  /// Starts `body`, which must not throw. Throws std::system_error where the system starts no thread, as for want
  /// of memory or of a thread that the process may still have, and std::bad_alloc.
  explicit OwnThread(std::function<void()> body);
  ~OwnThread() { Join(); }
  OwnThread(OwnThread&& other) noexcept : thread_(std::exchange(other.thread_, std::nullopt)) {}
  OwnThread& operator=(OwnThread&& other) noexcept;

  /// Waits for the body to end; nothing where there is no thread.
  void Join();
  /// Lets the thread end by itself.
  void Detach();
  bool IsCurrent() const;

  /// The size of the stack of each: the deepest that the module's threads go, in FFmpeg's decoders and demuxers,
  /// curl and Lua, is a small part of it. Never more than the process's default.
  static size_t StackBytes();

 private:
  std::optional<pthread_t> thread_;
};

}  // namespace drevo
