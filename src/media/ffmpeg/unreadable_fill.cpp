#include "media/ffmpeg/unreadable_fill.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/os/file.h"

namespace drevo {
namespace {

constexpr int64_t kSector = 4096;

/// Finds where a file can be read again. Each read that fails may take a disk long, so few are made: the search steps
/// on in strides that double and then narrows down to the sector, and the stretch found last is known without reading.
/// Where the stride passes over readable bytes, they are lost with the stretch.
class UnreadableBytes {
 public:
  explicit UnreadableBytes(std::u16string_view path) : path_(path) {}

  /// The first byte after `failed` that can be read, to within a sector. Nothing when none can be read up to the end,
  /// when the file cannot be opened, or once `isAborted` says so.
  template <class Aborted>
  std::optional<int64_t> NextReadable(int64_t failed, const Aborted& isAborted) {
    if (known_ && failed >= known_->first && failed < known_->second) return known_->second;
    if (!file_.IsOpen() && Failed(file_.Open(path_))) return std::nullopt;
    const int64_t size = file_.Size().value_or(0);
    int64_t unreadable = failed;
    for (int64_t stride = kSector; unreadable + stride < size; stride *= 2) {
      if (isAborted()) return std::nullopt;
      int64_t readable = unreadable + stride;
      if (!CanRead(readable)) {
        unreadable = readable;
        continue;
      }
      while (readable - unreadable > kSector && !isAborted()) {
        const int64_t middle = unreadable + (readable - unreadable) / 2;
        (CanRead(middle) ? readable : unreadable) = middle;
      }
      known_ = {failed, readable};
      return readable;
    }
    return std::nullopt;
  }

 private:
  bool CanRead(int64_t at) const {
    std::array<uint8_t, 1> byte;
    return file_.ReadAt(at, byte) == S_OK;
  }

  const std::u16string path_;
  File file_;
  std::optional<std::pair<int64_t, int64_t>> known_;  ///< The last stretch found, [first, end).
};

/// Stands between an input and its own reads and seeks. The input keeps its own opaque pointer, which FFmpeg hands to
/// calls of its own too; the reads are found by it.
struct FilledReads {
  int (*read)(void*, uint8_t*, int) = nullptr;
  int64_t (*seek)(void*, int64_t, int) = nullptr;
  AVIOInterruptCB interrupt{};
  UnreadableBytes unreadable;
  int64_t position = 0;  ///< Of the byte that the next read gives.
  int64_t zerosEnd = 0;  ///< Zeros stand in for the bytes from `position` to here.

  bool IsAborted() const { return interrupt.callback && interrupt.callback(interrupt.opaque); }
};

/// By the inputs' opaque pointers. An input is read by one thread at a time, and its entry goes only when it is closed.
class FilledInputs {
 public:
  void Add(void* opaque, std::unique_ptr<FilledReads> reads) {
    const std::scoped_lock lock(lock_);
    inputs_[opaque] = std::move(reads);
  }
  FilledReads* Find(void* opaque) {
    const std::scoped_lock lock(lock_);
    const auto found = inputs_.find(opaque);
    return found == inputs_.end() ? nullptr : found->second.get();
  }
  std::unique_ptr<FilledReads> Remove(void* opaque) {
    const std::scoped_lock lock(lock_);
    const auto found = inputs_.find(opaque);
    if (found == inputs_.end()) return nullptr;
    std::unique_ptr<FilledReads> reads = std::move(found->second);
    inputs_.erase(found);
    return reads;
  }

 private:
  std::mutex lock_;
  std::map<void*, std::unique_ptr<FilledReads>> inputs_;
};

FilledInputs& Inputs() {
  static FilledInputs& inputs =
      *new FilledInputs;  // Never destroyed: a source may still close while the process exits.
  return inputs;
}

int ReadFilled(void* opaque, uint8_t* buffer, int size) {
  FilledReads* const found = Inputs().Find(opaque);
  if (!found) return AVERROR_BUG;
  FilledReads& reads = *found;
  if (reads.position < reads.zerosEnd) {
    const int count = static_cast<int>(std::min<int64_t>(size, reads.zerosEnd - reads.position));
    std::memset(buffer, 0, static_cast<size_t>(count));
    reads.position += count;
    // The file is read on from behind the stretch.
    if (reads.position == reads.zerosEnd && reads.seek(opaque, reads.position, SEEK_SET) < 0) {
      reads.zerosEnd = 0;
      return AVERROR(EIO);
    }
    return count;
  }
  const int result = reads.read(opaque, buffer, size);
  if (result >= 0) {
    reads.position += result;
    return result;
  }
  if (result == AVERROR_EOF || result == AVERROR_EXIT || result == AVERROR(EAGAIN) || reads.IsAborted()) return result;
  const std::optional<int64_t> next = reads.unreadable.NextReadable(reads.position, [&] { return reads.IsAborted(); });
  if (!next) return result;
  reads.zerosEnd = *next;
  return ReadFilled(opaque, buffer, size);
}

int64_t SeekFilled(void* opaque, int64_t offset, int whence) {
  FilledReads* const found = Inputs().Find(opaque);
  if (!found) return AVERROR_BUG;
  FilledReads& reads = *found;
  const int64_t result = reads.seek(opaque, offset, whence);
  if (result >= 0 && !(whence & AVSEEK_SIZE)) {
    reads.position = result;
    reads.zerosEnd = 0;
  }
  return result;
}

}  // namespace

void FillUnreadableBytes(AVFormatContext& context, std::u16string_view path) {
  AVIOContext* io = context.pb;
  if (!io || !io->opaque || !io->read_packet || !io->seek || io->read_packet == ReadFilled) return;
  Inputs().Add(io->opaque, std::make_unique<FilledReads>(FilledReads{
                               io->read_packet, io->seek, context.interrupt_callback, UnreadableBytes(path), io->pos}));
  io->read_packet = ReadFilled;
  io->seek = SeekFilled;
}

void RestoreOwnReads(AVIOContext& io) {
  if (io.read_packet != ReadFilled) return;
  const std::unique_ptr<FilledReads> reads = Inputs().Remove(io.opaque);
  if (!reads) return;
  io.read_packet = reads->read;
  io.seek = reads->seek;
}

}  // namespace drevo
