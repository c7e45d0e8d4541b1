/*
 * Downloads one byte range on a thread of its own and lets a reader wait for positions in it and
 * copy them out. `StartDownload` resets the window from `dataStart_` to `dataEnd_`,
 * `DownloadThread` extends it through `AppendData`, and each change wakes the reader asleep in
 * `Await`. `stateLock_` guards what both threads touch: the chunks, `dataEnd_`, the state and the
 * transfer. `dataStart_` changes only while the thread is stopped, so the calls that may restart a
 * download belong to one reading thread.
 */
#include "dash/download/media_object.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/com/errors.h"

namespace drevo::dash {
namespace {

constexpr int kStatusNotFound = 404;
/// A server that is restarting, or a connection that broke, is asked again from where the bytes stopped.
constexpr int kDownloadAttempts = 3;
constexpr Ticks kClockCheckInterval = 1s;

HttpQuery QueryFrom(const SegmentAddress& address, uint64_t position) {
  return {.url = address.url, .range = {position, address.range.last}, .followRedirects = true};
}

}  // namespace

DASHMediaObject::DASHMediaObject(SegmentAddress address, DownloadWaiter& waiter, uint64_t skip)
    : address_(std::move(address)), waiter_(waiter) {
  StartDownload(Start() + skip);
}

DASHMediaObject::~DASHMediaObject() { StopDownload(); }

int DASHMediaObject::Await(uint64_t position, uint64_t count, Ticks limit) {
  // Bytes before the window are gone and must be fetched again. Lack of memory may have passed, so
  // it is retried, whereas a failed download stays failed.
  if (position < dataStart_ || IsOutOfMemory()) StartDownload(position);
  // The limit is for the server, which cannot deliver a live segment before its time.
  limit += TimeUntilAvailable();

  int outcome = 0;
  const int waited = waiter_.WaitUntil(limit, [&] {
    const std::scoped_lock lock(stateLock_);
    // The first test keeps the subtraction from wrapping. With `dataEnd_` 500, position 500 and
    // count 0 is met at once, while count 1 has to wait.
    if (position <= dataEnd_ && count <= dataEnd_ - position) return true;
    if (state_ == State::kRunning) return false;
    outcome = state_ == State::kComplete      ? AVERROR_EOF
              : state_ == State::kOutOfMemory ? AVERROR(ENOMEM)
                                              : AVERROR_HTTP_SERVER_ERROR;
    return true;
  });
  return waited < 0 ? waited : outcome;
}

size_t DASHMediaObject::CopyAt(uint64_t position, std::span<uint8_t> target) const {
  if (position < dataStart_) return 0;
  const std::scoped_lock lock(stateLock_);
  size_t copied = 0;
  // Finds the first chunk that ends after the position: with ends 100, 250 and 400, position 250
  // lies in the third.
  auto chunk = std::ranges::upper_bound(chunks_, position, {}, &DataChunk::end);
  for (; chunk != chunks_.end() && copied < target.size(); ++chunk) {
    // What remains of the chunk from the next byte wanted. For 120 bytes from 200, the chunk
    // ending at 250 gives its last 50, and the one ending at 400 has 150 left, of which 70 are
    // taken.
    const std::span<const uint8_t> rest = std::span(chunk->bytes).last(chunk->end - position - copied);
    const size_t count = std::min(rest.size(), target.size() - copied);
    std::copy_n(rest.data(), count, &target[copied]);
    copied += count;
  }
  return copied;
}

void DASHMediaObject::SeekDownload(uint64_t position) {
  {
    const std::scoped_lock lock(stateLock_);
    // A position already loaded, or the very next to come, keeps the running download. After a
    // complete one there is nothing further to fetch.
    if (position >= dataStart_ && (position <= dataEnd_ || state_ == State::kComplete)) return;
  }
  // Outside the block above, since `StopDownload` takes `stateLock_` itself.
  StartDownload(position);
}

int DASHMediaObject::ReadAll(Ticks limit, std::vector<uint8_t>& bytes) {
  // No download can hold that many bytes, so the wait ends only with the download, and AVERROR_EOF
  // is the success.
  if (const int result = Await(Start(), UINT64_MAX, limit); result != AVERROR_EOF) return result;
  // The download is over, so nothing changes any more.
  bytes.resize(dataEnd_ - Start());
  CopyAt(Start(), bytes);
  return 0;
}

bool DASHMediaObject::HasFailed() const {
  const std::scoped_lock lock(stateLock_);
  return state_ == State::kFailed;
}

bool DASHMediaObject::IsOutOfMemory() const {
  const std::scoped_lock lock(stateLock_);
  return state_ == State::kOutOfMemory;
}

void DASHMediaObject::StartDownload(uint64_t position) {
  // Once the thread has stopped, the fields below can be reset without the lock.
  StopDownload();
  chunks_.clear();
  dataStart_ = dataEnd_ = position;
  // A start past the last byte is complete and empty: in a range of 100 to 199, position 200 asks
  // the server for nothing.
  state_ = position > address_.range.last ? State::kComplete : State::kOutOfMemory;
  if (state_ == State::kComplete) return;

  // Until the download runs, the segment stays one that found no memory, in case the transfer cannot be made.
  auto transfer = std::make_shared<HttpTransfer>(QueryFrom(address_, position));
  {
    const std::scoped_lock lock(stateLock_);
    transfer_ = transfer;
    // Set before the thread starts, or it could overwrite the final state of a quick download.
    state_ = State::kRunning;
  }
  // The procedure, too, needs memory of its own.
  const HRESULT started = Guarded([&] {
    return thread_.Start([this, transfer = std::move(transfer)]() mutable {
      const HRESULT ran = Guarded([&] {
        DownloadThread(std::exchange(transfer, nullptr));
        return S_OK;
      });
      // Only the next transfer may fail to be made.
      if (Failed(ran)) SetState(State::kOutOfMemory);
      return S_OK;
    });
  });
  if (Failed(started)) SetState(started == E_OUTOFMEMORY ? State::kOutOfMemory : State::kFailed);
}

void DASHMediaObject::StopDownload() {
  // The order matters: the request keeps a new attempt from starting, the cancel breaks off a
  // transfer in progress, and only then can the wait for the thread be short.
  thread_.RequestStop();
  {
    // A transfer that the thread starts after this sees the stop first.
    const std::scoped_lock lock(stateLock_);
    if (const std::shared_ptr<HttpTransfer> transfer = transfer_.lock()) transfer->Cancel();
  }
  thread_.Stop();
}

void DASHMediaObject::DownloadThread(std::shared_ptr<HttpTransfer> transfer) {
  if (!AwaitAvailability()) return;
  for (int attempt = 1;; ++attempt) {
    const HRESULT result = transfer->Run([this](std::span<const uint8_t> bytes) {
      AppendData(bytes);
      return true;
    });
    // A 404 for a segment that may be missing counts as a complete one, so readers meet its end
    // and not a failure.
    const bool isAbsent = address_.mayBeMissing && transfer->Status() == kStatusNotFound;
    absent_ = isAbsent;
    if (result == E_OUTOFMEMORY) return SetState(State::kOutOfMemory);
    if (Succeeded(result) || isAbsent) return SetState(State::kComplete);
    if (result == E_ABORT || attempt == kDownloadAttempts) return SetState(State::kFailed);

    const std::scoped_lock lock(stateLock_);
    // Checked under the lock that `StopDownload` takes to cancel: either the stop is seen here, or
    // the new transfer is there to be cancelled. The state may stay kRunning, as whoever stops the
    // thread resets or destroys the object.
    if (!thread_.ShouldRun()) return;
    // Resumes behind the bytes already held: if 0 to 999 broke off after 300 bytes, 300 to 999 is
    // asked for.
    transfer = std::make_shared<HttpTransfer>(QueryFrom(address_, dataEnd_));
    transfer_ = transfer;
  }
}

Ticks DASHMediaObject::TimeUntilAvailable() const {
  if (!address_.availableAt) return Ticks::zero();
  const auto now = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
  return std::max(Ticks(*address_.availableAt) - now, Ticks::zero());
}

bool DASHMediaObject::AwaitAvailability() {
  for (Ticks left; (left = TimeUntilAvailable()) > Ticks::zero();) {
    if (!thread_.ShouldRun()) return false;
    // The system clock may be set meanwhile, so it is looked at again now and then.
    thread_.WakeEvent().Wait(Deadline(std::min(left, kClockCheckInterval)));
  }
  return thread_.ShouldRun();
}

void DASHMediaObject::AppendData(std::span<const uint8_t> bytes) {
  // Copied before the lock is taken, so the reader is not held up by the allocation.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  {
    const std::scoped_lock lock(stateLock_);
    // Each end builds on the last, which keeps the chunks in the ascending order that the search
    // in `CopyAt` needs.
    chunks_.push_back({dataEnd_ + bytes.size(), std::move(copy)});
    dataEnd_ = chunks_.back().end;
  }
  waiter_.Wake();
}

void DASHMediaObject::SetState(State state) {
  {
    const std::scoped_lock lock(stateLock_);
    state_ = state;
  }
  waiter_.Wake();
}

}  // namespace drevo::dash
