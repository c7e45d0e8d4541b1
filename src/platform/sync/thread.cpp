/*
 * Starts threads through pthreads, which lets the stack size be set; the size is worked out once
 * for the process. The constructor hands the body to Run on the heap, and Run frees it. An object
 * holds its thread's id until Join or Detach takes it out.
 */
#include "platform/sync/thread.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

namespace drevo {
namespace {

constexpr size_t kStackBytes = size_t{2} << 20;

// Being noexcept, it ends the process if the body throws.
void* Run(void* start) noexcept {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(start));
  (*body)();
  return nullptr;
}

/// Where the attributes were made, they are destroyed with it.
struct Attributes {
  Attributes() {
    if (const int error = pthread_attr_init(&attributes)) throw std::system_error(error, std::generic_category());
  }
  ~Attributes() { pthread_attr_destroy(&attributes); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  pthread_attr_t attributes;
};

}  // namespace

size_t OwnThread::StackBytes() {
  static const size_t bytes = [] {
    pthread_attr_t defaults;
    size_t standard = 0;
    if (pthread_getattr_default_np(&defaults) == 0) {
      pthread_attr_getstacksize(&defaults, &standard);
      pthread_attr_destroy(&defaults);
    }
    // A default of 8 MiB gives 2 MiB, and one of 1 MiB stays; 0 means that the query failed.
    return standard > 0 ? std::min(standard, kStackBytes) : kStackBytes;
  }();
  return bytes;
}

OwnThread::OwnThread(std::function<void()> body) {
  auto start = std::make_unique<std::function<void()>>(std::move(body));
  Attributes attributes;
  if (const int error = pthread_attr_setstacksize(&attributes.attributes, StackBytes())) {
    throw std::system_error(error, std::generic_category());
  }
  pthread_t thread;
  if (const int error = pthread_create(&thread, &attributes.attributes, Run, start.get())) {
    throw std::system_error(error, std::generic_category(), "cannot start a thread");
  }
  // From here Run owns the body, and may have freed it already. Until the thread exists, a throw
  // leaves the freeing to `start`.
  start.release();
  thread_ = thread;
}

OwnThread& OwnThread::operator=(OwnThread&& other) noexcept {
  if (this != &other) {
    // The thread held so far must end first, or its id would be lost unjoined.
    Join();
    thread_ = std::exchange(other.thread_, std::nullopt);
  }
  return *this;
}

void OwnThread::Join() {
  // The id is taken out first, so a second Join, or the destructor, finds nothing to do.
  if (const std::optional<pthread_t> thread = std::exchange(thread_, std::nullopt)) pthread_join(*thread, nullptr);
}

void OwnThread::Detach() {
  if (const std::optional<pthread_t> thread = std::exchange(thread_, std::nullopt)) pthread_detach(*thread);
}

bool OwnThread::IsCurrent() const { return thread_ && pthread_equal(*thread_, pthread_self()); }

}  // namespace drevo
