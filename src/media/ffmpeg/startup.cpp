/*
 * Holds two function-local statics: a flag that lets the libraries be set up once, and the lock
 * that codec work shares.
 */
#include "media/ffmpeg/startup.h"

#include <type_traits>

#include "media/ffmpeg/api.h"
#include "primitives/dispatch/simd_level.h"

namespace drevo {

void InitMediaLibrariesOnce() {
  static std::once_flag started;
  std::call_once(started, [] {
    SelectSimdLevel(GetCpuLevel());
    avformat_network_init();
    av_log_set_level(AV_LOG_QUIET);
  });
}

std::recursive_mutex& CodecLock() {
  static_assert(std::is_trivially_destructible_v<std::recursive_mutex>, "pool work may take the lock during exit");
  // Recursive, so a thread that holds it may take it again.
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace drevo
