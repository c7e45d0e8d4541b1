// What the threads that decode for one FFmpeg context say of memory that ran out. A buffer that FFmpeg's own
// allocation could not have is one word. The other is the C library's (errno) on a frame thread: FFmpeg's H.264
// decoder there goes on past a slice whose tables it could not allocate without a code, a mark or a log line, and
// gives the picture as though it were whole, blank or still holding an older picture, or drops a picture for which it
// could not set up its progress, before it asks for its buffer. So each frame thread makes its word known as it asks
// for a picture's buffer, and the caller reads every word as pictures come out: the thread that lost a picture is done
// with it by then. A word of ENOMEM stays until the thread next fails otherwise, and so the thread itself takes it, at
// its next buffer, as a word of this context, and clears it: a loss that it found before a flush of the context, where
// nothing that went in before the flush comes out any more, costs no picture, but the context is to be replaced.
// A frame thread that fails the tables of every picture that it takes, as in an address space too full for the large
// blocks of 1080p, never asks for a buffer at all; it writes a line of FFmpeg's log for each slice that failed, and so
// the log's callback hears its word, on that thread, as it writes.
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "media/ffmpeg/api.h"

namespace drevo {

/// One context's words. The context's opaque pointer: it outlives the context, and lives on with one that is kept.
class MemoryWords {
 public:
  /// Has FFmpeg's allocation of buffers note where it found no memory; before the context opens, and only where its
  /// buffers are FFmpeg's own.
  void WatchBuffers(AVCodecContext& context);
  /// Once the context is open: where its H.264 pictures are decoded on frame threads, those make their words known.
  void WatchThreads(AVCodecContext& context);
  /// Whether FFmpeg could not have a buffer, or a frame thread found no memory since the last flush: what went in
  /// since may be missing. Any thread.
  bool SayOutOfMemory() const;
  /// Whether a frame thread found no memory before the last flush, where it told no one: nothing is missing, but the
  /// context may be half made. Any thread.
  bool SayRanOutBefore() const { return ranOutBefore_.load(); }
  /// Of the caller, once FFmpeg's flush of the context has returned, with its threads idle.
  void Flushed() { flushes_.fetch_add(1); }

  /// Whether memory has run short in a decoder of this process since it began, as far as one has said so.
  static bool HaveRunShort();
  static void NoteRunShort();

 private:
  /// FFmpeg's threads are at most as many.
  static constexpr size_t kMostThreads = 64;

  static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);
  /// FFmpeg's log: where a thread of a watched context writes a line with no memory, the context has run out.
  static void HearLogged(void* logged, int level, const char* format, va_list arguments);
  /// On a frame thread, as it asks for a buffer: takes over a word of ENOMEM that it holds.
  void Learn(int& word);
  /// Of the thread whose word is in `slot`, or is to be put there.
  void Hear(int& word, size_t slot, bool isNew);

  std::atomic<bool> noBuffer_ = false;
  /// A frame thread held ENOMEM as it asked for a buffer, having found no memory since the last flush, or before it.
  std::atomic<bool> ranOut_ = false;
  std::atomic<bool> ranOutBefore_ = false;
  std::atomic<uint64_t> flushes_ = 0;
  std::mutex learning_;
  std::array<std::atomic<int*>, kMostThreads> words_{};
  /// The flushes made before each known thread last asked for a buffer.
  std::array<std::atomic<uint64_t>, kMostThreads> askedAfter_{};
  std::atomic<size_t> known_ = 0;
  /// Set once the context is open where its frame threads make their words known, and read by them as they have
  /// their buffers.
  std::atomic<bool> watchesThreads_ = false;
};

}  // namespace drevo
