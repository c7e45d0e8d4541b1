#include "decoders/ffmpeg/memory_words.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>

namespace drevo {
namespace {

MemoryWords& WordsOf(const AVCodecContext& context) { return *static_cast<MemoryWords*>(context.opaque); }

/// Another thread's word. The C library writes it without a fence; a word read late is read at the next picture.
bool IsOutOfMemory(int& word) { return std::atomic_ref<int>(word).load(std::memory_order_relaxed) == ENOMEM; }

std::atomic<bool> haveRunShort = false;

}  // namespace

void MemoryWords::WatchBuffers(AVCodecContext& context) {
  // FFmpeg's log is the process's, and stays as quiet as it was: its callback only listens.
  static std::once_flag listening;
  std::call_once(listening, [] { av_log_set_callback(HearLogged); });
  context.opaque = this;
  context.get_buffer2 = GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
  // Otherwise FFmpeg 5.1 has each frame thread hand its picture's buffer request to the thread that sends the next
  // packet and wait there, which then fills the buffers of every picture in flight itself, one after the other; and
  // the word that the callback takes would be that thread's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  context.thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

void MemoryWords::WatchThreads(AVCodecContext& context) {
  // Only frame threads keep their words from the caller, and of the decoders on them only H.264's is known to go on
  // past memory that ran out without a code.
  if (context.opaque != this || context.codec_id != AV_CODEC_ID_H264 || context.active_thread_type != FF_THREAD_FRAME)
    return;
  watchesThreads_ = true;
}

bool MemoryWords::HaveRunShort() { return haveRunShort.load(std::memory_order_relaxed); }

void MemoryWords::NoteRunShort() { haveRunShort.store(true, std::memory_order_relaxed); }

bool MemoryWords::SayOutOfMemory() const {
  if (noBuffer_.load() || ranOut_.load()) return true;
  const size_t known = known_.load(std::memory_order_acquire);
  for (size_t i = 0; i < known; ++i) {
    if (IsOutOfMemory(*words_[i].load(std::memory_order_relaxed))) return true;
  }
  return false;
}

// On the frame thread that decodes the picture, as FFmpeg calls its own, and so on several at once.
int MemoryWords::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  MemoryWords& words = WordsOf(*context);
  if (words.watchesThreads_.load(std::memory_order_relaxed)) words.Learn(errno);
  const int result = avcodec_default_get_buffer2(context, frame, flags);
  if (result == AVERROR(ENOMEM)) words.noBuffer_.store(true);
  return result;
}

// On the thread that writes the line, as it writes it. A frame thread that could not allocate the tables of a
// picture's slices tells of the slice that failed, before it ever asks for a buffer; where each picture that it takes
// fails so, it never does, and its word is heard only here. The contexts of the frame threads are copies of the
// caller's, with its callbacks and opaque pointer.
void MemoryWords::HearLogged(void* logged, int, const char*, va_list) {
  if (errno != ENOMEM || !logged || *static_cast<const AVClass* const*>(logged) != avcodec_get_class()) return;
  const auto& context = *static_cast<const AVCodecContext*>(logged);
  if (context.get_buffer2 != GetBuffer || !context.opaque) return;
  WordsOf(context).ranOut_.store(true);
}

void MemoryWords::Learn(int& word) {
  // Each thread adds its own word alone, under the lock, so a thread that is known finds it without the lock: the
  // words up to the count are in place once the count says so.
  const size_t known = known_.load(std::memory_order_acquire);
  size_t slot = 0;
  while (slot < known && words_[slot].load(std::memory_order_relaxed) != &word) ++slot;
  if (slot < known) return Hear(word, slot, false);

  const std::scoped_lock lock(learning_);
  slot = known_.load(std::memory_order_relaxed);
  if (slot == kMostThreads) {
    // Beyond what FFmpeg starts: the word is read nowhere, so it is heard here alone.
    if (word == ENOMEM) ranOut_ = true;
    return;
  }
  Hear(word, slot, true);
  words_[slot].store(&word, std::memory_order_relaxed);
  known_.store(slot + 1, std::memory_order_release);
}

void MemoryWords::Hear(int& word, size_t slot, bool isNew) {
  const uint64_t flushes = flushes_.load();
  if (word == ENOMEM) {
    // Since the last flush where this thread's last buffer was asked for after it, or where none was ever flushed;
    // a thread that was not known yet by then may have lost a picture before it, which went with the flush.
    const bool sinceFlush = isNew ? flushes == 0 : askedAfter_[slot].load() == flushes;
    (sinceFlush ? ranOut_ : ranOutBefore_) = true;
    std::atomic_ref<int>(word).store(0, std::memory_order_relaxed);
  }
  askedAfter_[slot].store(flushes);
}

}  // namespace drevo
