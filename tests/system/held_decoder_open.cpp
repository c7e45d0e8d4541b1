#include "system/held_decoder_open.h"

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "support/failing_allocations.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

std::atomic<bool> armed = false;
std::atomic<bool> begun = false;
std::atomic<bool> happened = false;
std::chrono::milliseconds longest{0};
std::mutex endMutex;
std::condition_variable endChanged;
bool ended = false;

std::atomic<bool> failsAfterNextOpen = false;
uint64_t failingCount = 0;  ///< Written only while `failsAfterNextOpen` is false.
std::mutex failingMutex;
std::optional<drevo::test::FailingAllocations> failing;

/// Whether the code at `address` is the module's: FFmpeg's probe opens decoders of its own, from its own library.
bool IsInModule(const void* address) {
  static const std::filesystem::path module = std::filesystem::canonical(DREVO_MODULE_PATH);
  Dl_info info;
  if (dladdr(address, &info) == 0 || !info.dli_fname) return false;
  std::error_code error;
  return std::filesystem::equivalent(info.dli_fname, module, error);
}

}  // namespace

// Seen by the module, which the program's symbols are hidden from but for those it names as its dynamic ones.
extern "C" __attribute__((visibility("default"))) int avcodec_open2(AVCodecContext* context, const AVCodec* codec,
                                                                    AVDictionary** options) {
  // FFmpeg's library is the module's, out of the program's sight: the module has loaded it by the time it calls. The
  // look-up is the test's own, and must not find the program's open, as it would where its allocations failed.
  static const auto real = [] {
    const drevo::test::FailingAllocations::Spared spared;
    return reinterpret_cast<decltype(&avcodec_open2)>(dlsym(
        dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_LAZY | RTLD_NOLOAD), "avcodec_open2"));
  }();
  if (failsAfterNextOpen.load(std::memory_order_acquire) && IsInModule(__builtin_return_address(0)) &&
      failsAfterNextOpen.exchange(false)) {
    const int result = real(context, codec, options);
    const std::scoped_lock lock(failingMutex);
    failing.emplace(0, failingCount);
    return result;
  }
  const bool holds =
      armed.load(std::memory_order_acquire) && IsInModule(__builtin_return_address(0)) && armed.exchange(false);
  if (!holds) return real(context, codec, options);
  begun.store(true);
  {
    std::unique_lock lock(endMutex);
    endChanged.wait_for(lock, longest, [] { return ended; });
  }
  const int result = real(context, codec, options);
  happened.store(true);
  return result;
}

namespace drevo::test {

HeldDecoderOpen::HeldDecoderOpen(std::chrono::milliseconds wait) {
  if (armed.exchange(false)) throw std::logic_error("only one decoder open is held at a time");
  longest = wait;
  begun = false;
  happened = false;
  {
    const std::scoped_lock lock(endMutex);
    ended = false;
  }
  armed.store(true, std::memory_order_release);
}

HeldDecoderOpen::~HeldDecoderOpen() { End(); }

void HeldDecoderOpen::End() {
  armed = false;
  const std::scoped_lock lock(endMutex);
  ended = true;
  endChanged.notify_all();
}

FailingAfterDecoderOpen::FailingAfterDecoderOpen(uint64_t count) {
  // Made before anything fails.
  IsInModule(reinterpret_cast<const void*>(&avcodec_open2));
  failingCount = count;
  failsAfterNextOpen = true;
}

FailingAfterDecoderOpen::~FailingAfterDecoderOpen() {
  failsAfterNextOpen = false;
  const std::scoped_lock lock(failingMutex);
  failing.reset();
}

bool HeldDecoderOpen::Begun() { return begun.load(); }
bool HeldDecoderOpen::Happened() { return happened.load(); }

}  // namespace drevo::test
