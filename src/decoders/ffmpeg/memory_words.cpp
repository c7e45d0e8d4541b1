#include "decoders/ffmpeg/memory_words.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace drevo {
namespace {

MemoryWords& WordsOf(const AVCodecContext& context) { return *static_cast<MemoryWords*>(context.opaque); }

/// Another thread's word. The C library writes it without a fence; a word read late is read at the next picture.
bool IsOutOfMemory(int& word) { return std::atomic_ref<int>(word).load(std::memory_order_relaxed) == ENOMEM; }

std::atomic<bool> haveRunShort = false;

}  // namespace

void MemoryWords::WatchBuffers(AVCodecContext& context) {
  context.opaque = this;
  context.get_buffer2 = GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
  // Otherwise FFmpeg 5.1 has each frame thread hand its picture's buffer request to the thread that sends the next
  // packet and wait there, which then fills the buffers of every picture in flight itself, one after the other.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  context.thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

void MemoryWords::WatchThreads(AVCodecContext& context) {
  // Only frame threads keep their words from the caller. FFmpeg 5.1's H.264 decoder draws each row of macroblocks by
  // the callback on the thread that decodes the picture, though it does not state the capability; the callback only
  // listens, and a decoder that never calls it leaves the buffers' word alone.
  if (context.opaque != this || context.codec_id != AV_CODEC_ID_H264 || context.active_thread_type != FF_THREAD_FRAME)
    return;
  // FFmpeg hands the callback on to its threads with each packet.
  context.draw_horiz_band = DrawBand;
  threads_.store(context.thread_count, std::memory_order_relaxed);
  watchesUndrawn_ = true;
}

bool MemoryWords::HaveRunShort() { return haveRunShort.load(std::memory_order_relaxed); }

void MemoryWords::NoteRunShort() { haveRunShort.store(true, std::memory_order_relaxed); }

bool MemoryWords::SayOutOfMemory() const {
  if (noBuffer_.load()) return true;
  const size_t known = known_.load(std::memory_order_acquire);
  for (size_t i = 0; i < known; ++i) {
    if (IsOutOfMemory(*words_[i].load(std::memory_order_relaxed))) return true;
  }
  return false;
}

bool MemoryWords::MayHaveLost(const AVFrame& picture) {
  if (!watchesUndrawn_.load(std::memory_order_relaxed) || !picture.buf[0] || !picture.buf[0]->data) return false;
  const std::scoped_lock lock(learning_);
  return std::ranges::find(undrawn_, picture.buf[0]->data) != undrawn_.end();
}

bool MemoryWords::KnowsEveryThread() const {
  return known_.load(std::memory_order_acquire) >= static_cast<size_t>(threads_.load(std::memory_order_relaxed));
}

// On the frame thread that decodes the picture, as FFmpeg calls its own, and so on several at once.
int MemoryWords::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  const int result = avcodec_default_get_buffer2(context, frame, flags);
  MemoryWords& words = WordsOf(*context);
  if (result == AVERROR(ENOMEM)) words.noBuffer_.store(true);
  if (result < 0 || !frame->buf[0] || !words.watchesUndrawn_.load(std::memory_order_relaxed)) return result;
  const std::scoped_lock lock(words.learning_);
  const uint8_t* const buffer = frame->buf[0]->data;
  std::ranges::replace(words.undrawn_, buffer, nullptr);
  if (words.KnowsEveryThread()) {
    // From here on every thread's word tells.
    words.watchesUndrawn_ = false;
    words.undrawn_.fill(nullptr);
    return result;
  }
  words.undrawn_[words.nextUndrawn_] = buffer;
  words.nextUndrawn_ = (words.nextUndrawn_ + 1) % kWatched;
  return result;
}

void MemoryWords::DrawBand(AVCodecContext* context, const AVFrame* picture, int[AV_NUM_DATA_POINTERS], int, int, int) {
  WordsOf(*context).Learn(&errno, picture ? picture->buf[0] : nullptr);
}

void MemoryWords::Learn(int* word, const AVBufferRef* buffer) {
  const auto isKnown = [&](size_t known) {
    for (size_t i = 0; i < known; ++i) {
      if (words_[i].load(std::memory_order_relaxed) == word) return true;
    }
    return false;
  };
  const bool watchesUndrawn = watchesUndrawn_.load(std::memory_order_relaxed);
  if (!watchesUndrawn && isKnown(known_.load(std::memory_order_acquire))) return;
  const std::scoped_lock lock(learning_);
  if (buffer) std::ranges::replace(undrawn_, buffer->data, nullptr);
  const size_t known = known_.load(std::memory_order_relaxed);
  if (isKnown(known) || known == kMostThreads) return;
  words_[known].store(word, std::memory_order_relaxed);
  known_.store(known + 1, std::memory_order_release);
}

}  // namespace drevo
