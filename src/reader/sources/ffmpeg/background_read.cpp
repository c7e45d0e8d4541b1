/*
 * Keeps one pool read's future and packet in members, so that a timed-out call leaves both to the
 * next `Read` or to `Cancel`.
 */
#include "reader/sources/ffmpeg/background_read.h"

#include "platform/sync/thread_pool.h"

namespace drevo {

int BackgroundRead::Read(AVFormatContextFFM& holder, ComPtr<MPacket>& packet, uint32_t timeoutMs) {
  if (!result_.valid()) {
    packet_ = MPacket::Create();
    const auto work = std::make_shared<std::packaged_task<int()>>(
        [&holder, &target = packet_->Av()] { return holder.ReadFrame(target, 0); });
    std::future<int> result = work->get_future();
    if (const HRESULT queued = QueueWork([work] { (*work)(); }); Failed(queued)) return queued;
    // Set only once the work is queued: after a failure the next call starts afresh.
    result_ = std::move(result);
  }
  // A timeout of 0 waits without limit, in `get` below.
  if (timeoutMs > 0 && result_.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
    return kErrTimeout;
  }
  const int result = result_.get();
  packet = std::move(packet_);
  return result;
}

void BackgroundRead::Cancel() {
  if (!result_.valid()) return;
  const AbortFlag::Scope aborting(abort_);
  // The task writes into `packet_`, so it must end before the packet is dropped.
  std::exchange(result_, {}).wait();
  packet_ = nullptr;
}

}  // namespace drevo
