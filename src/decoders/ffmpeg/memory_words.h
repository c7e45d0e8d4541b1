// What the threads that decode for one FFmpeg context say of memory that ran out. A buffer that FFmpeg's own
// allocation could not have is one word. The other is the C library's (errno) on a frame thread: FFmpeg's H.264
// decoder there goes on past a slice whose tables it could not allocate without a code, a mark or a log line, and
// gives the picture as though it were whole, blank or still holding an older picture. So each frame thread that
// draws a band of a picture makes its word known, and the caller reads every word as pictures come out: the thread
// that lost a picture is done with it by then, and a word of ENOMEM stays until the thread next fails otherwise. A
// thread makes its word known only once it has drawn a band: until each of them has, a picture of which no band was
// drawn is taken for one that memory cost.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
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
  /// Whether FFmpeg could not have a buffer, or the word of a frame thread is ENOMEM. Any thread.
  bool SayOutOfMemory() const;
  /// Of a picture that has come out of the context, on the caller's thread: whether it may lack what memory cost it
  /// without a word that is known.
  bool MayHaveLost(const AVFrame& picture);

  /// Whether memory has run short in a decoder of this process since it began, as far as one has said so.
  static bool HaveRunShort();
  static void NoteRunShort();

 private:
  /// FFmpeg's threads are at most as many.
  static constexpr size_t kMostThreads = 64;

  static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);
  static void DrawBand(AVCodecContext* context, const AVFrame* picture, int offsets[AV_NUM_DATA_POINTERS], int y,
                       int type, int height);
  /// On a frame thread, as it draws a band of `buffer`.
  void Learn(int* word, const AVBufferRef* buffer);
  /// Whether every frame thread of the context has made its word known.
  bool KnowsEveryThread() const;

  std::atomic<bool> noBuffer_ = false;
  std::mutex learning_;
  std::array<std::atomic<int*>, kMostThreads> words_{};
  std::atomic<size_t> known_ = 0;
  /// Frame threads of the context; 0 where none make their words known. Set once the context is open, and read by
  /// the frame threads as they have their buffers.
  std::atomic<int> threads_ = 0;
  /// FFmpeg's callbacks allocate nothing: an allocation that fails there could not be answered.
  static constexpr size_t kWatched = 64;
  /// The buffers of the latest pictures whose buffers were had while a thread's word was unknown, until a band of
  /// theirs is drawn: by the start of their first buffer, which cropping leaves where it is; null for none.
  std::array<const uint8_t*, kWatched> undrawn_{};
  size_t nextUndrawn_ = 0;  ///< Where the next one goes, in place of the oldest.
  std::atomic<bool> watchesUndrawn_ = false;
};

}  // namespace drevo
