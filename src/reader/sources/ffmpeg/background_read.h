// A read that can time out without being interrupted.
#pragma once

#include <future>

#include "media/ffmpeg/format_holder.h"
#include "media/ffmpeg/packet.h"

namespace drevo {

/// To a demuxer an interrupt is the end of the input: it hands out the half of a picture that it has and skips the
/// rest. So the read runs on the pool, and only the wait for it is limited; the next call waits for the same read.
class BackgroundRead {
 public:
  /// `abort` is the flag of the holders that will be read.
  explicit BackgroundRead(AbortFlag& abort) : abort_(abort) {}
  ~BackgroundRead() { Cancel(); }

  /// As the holder's `ReadFrame`.
  int Read(AVFormatContextFFM& holder, ComPtr<MPacket>& packet, uint32_t timeoutMs);

  /// Ends a read that is still running and drops its packet. Due before any other use of the input.
  void Cancel();
  /// A read has timed out and not yet been waited for again.
  bool IsRunning() const { return result_.valid(); }

 private:
  AbortFlag& abort_;
  ComPtr<MPacket> packet_;
  std::future<int> result_;
};

}  // namespace drevo
