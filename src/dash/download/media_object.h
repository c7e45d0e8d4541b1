// One segment: downloaded on a thread of its own, kept in memory, and readable while it arrives.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/worker_thread.h"
#include "dash/download/download_waiter.h"
#include "dash/download/readable.h"
#include "dash/mpd/segment_url.h"

namespace drevo::dash {

/// For one reading thread at a time. What arrived before a failure stays readable.
class DASHMediaObject final : public IDASHReadable {
 public:
  /// Starts the download, `skip` bytes into the segment.
  DASHMediaObject(SegmentAddress address, DownloadWaiter& waiter, uint64_t skip = 0);
  ~DASHMediaObject() override;

  uint64_t Start() const override { return address_.range.first; }
  /// Downloads again for a position before the one at which the download began. For a live segment, `limit` counts
  /// from the time at which it becomes available.
  int Await(uint64_t position, uint64_t count, Ticks limit) override;
  size_t CopyAt(uint64_t position, std::span<uint8_t> target) const override;
  /// Drops what has arrived and downloads from `position` on, unless that is there already.
  void SeekDownload(uint64_t position) override;

  /// Waits for the end of the download and gives all of the segment. Fails as `Await` does.
  int ReadAll(Ticks limit, std::vector<uint8_t>& bytes);
  bool HasFailed() const;
  bool IsOutOfMemory() const;
  /// Whether the server said that a segment that may be missing is not there; valid once the download has ended.
  bool IsAbsent() const { return absent_; }

 private:
  /// A download that found no memory has not failed: the segment is there, and is asked for again by the next wait.
  enum class State { kRunning, kComplete, kFailed, kOutOfMemory };

  /// One delivery of the transfer; its bytes are never moved.
  struct DataChunk {
    uint64_t end;
    std::vector<uint8_t> bytes;
  };

  void StartDownload(uint64_t position);
  void StopDownload();
  /// Tries again after a failure, from where the bytes stopped, a few times.
  void DownloadThread(std::shared_ptr<HttpTransfer> transfer);
  /// 0 once the segment may be asked for.
  Ticks TimeUntilAvailable() const;
  /// Sleeps until a live segment is to be there. False when the download is stopped first.
  bool AwaitAvailability();
  void AppendData(std::span<const uint8_t> bytes);
  void SetState(State state);

  const SegmentAddress address_;
  DownloadWaiter& waiter_;
  /// The thread owns the transfer, so that the connection closes with the download. Under `stateLock_`.
  std::weak_ptr<HttpTransfer> transfer_;
  CWorkerThread thread_;
  uint64_t dataStart_ = 0;
  std::atomic<bool> absent_ = false;  ///< Written by the download thread before the state says that it has ended.

  /// Guards what the download thread writes, below.
  mutable std::mutex stateLock_;
  std::deque<DataChunk> chunks_;
  uint64_t dataEnd_ = 0;
  State state_ = State::kRunning;
};

}  // namespace drevo::dash
