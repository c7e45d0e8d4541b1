// Which of FFmpeg's frame threads took the latest packet of an H.264 context. They take its packets in turn, from the
// first thread on after an open or a flush, each one starting from the state of the thread before it. Its flush and its
// free hand the state of the thread that took the latest packet over to the first one, and an allocation that fails in
// that hand-over leaves the first thread half made, on which the flush, or the close of the free, ends the process:
// nothing can be heard of it before, since the allocation is the flush's own. No hand-over takes place where the first
// thread took the latest packet, or none has since the last flush. So the packets are counted, and before a flush,
// units that carry no picture bring the turn round to the first thread; a free comes after a flush.
//
// A packet without data, FFmpeg's drain, ends the data, after which nothing goes in until a flush, and so nothing
// could bring the turn round. H.264 drains by units that end a sequence instead: the thread that takes one gives out
// the next picture that the decoder holds back, as the drain's empty packet does. HEVC's decoder gives out what it
// holds back only as a picture starts or at the end of the data, so it drains by the empty packet, and its turns are
// no longer kept from then until the flush; until it drains, the same units settle its threads and bring the turn
// round.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/ffmpeg/owners.h"

namespace drevo {

/// Of one open context. Not thread-safe: the decoding thread's.
class ThreadTurns {
 public:
  /// Of a context that has just been opened, whose units have prefixes of `unitLengthSize` bytes, or start codes for
  /// 0. Turns are kept for H.264 and HEVC on frame threads alone. Throws std::bad_alloc.
  static ThreadTurns Of(const AVCodecContext& context, size_t unitLengthSize);

  /// Of a context whose turns are not kept.
  ThreadTurns() = default;

  bool AreKept() const { return threads_ > 1 && !ended_; }
  /// Whether a drain goes by units that end a sequence, rather than by the empty packet.
  bool DrainsByUnits() const { return AreKept() && drainsByUnits_; }

  /// A packet or a unit went in. FFmpeg refuses one only for want of memory, after which the context is never flushed
  /// or freed: one that it answers with an error takes its turn all the same, as the error is an earlier packet's.
  void Took() { ++taken_; }
  void Flushed() {
    taken_ = 0;
    ended_ = false;
  }
  /// The empty packet went in: nothing more does until a flush.
  void Ended() { ended_ = true; }

  /// Whether a flush now would hand one thread's state over to another.
  bool WouldHandOver() const { return AreKept() && taken_ > 0 && (taken_ - 1) % threads_ != 0; }
  /// The turn, from 1, of the packet whose picture or error FFmpeg gave out as the latest one went in; 0 while it
  /// holds them back to fill its threads, as it does after an open or a flush.
  int64_t GivenOut() const { return taken_ >= threads_ ? taken_ - threads_ + 1 : 0; }
  /// The turn that the next packet or unit takes.
  int64_t Next() const { return taken_ + 1; }

  /// Of a drain by units from the turn `firstUnit` on, as a unit went in and FFmpeg gave out a picture or an error, or
  /// nothing: whether every picture has come out. A unit that found no picture to give out was the last to give one.
  bool DrainIsOver(int64_t firstUnit, bool gaveOut) const { return !gaveOut && GivenOut() >= firstUnit; }

  /// A unit that ends a sequence, framed as the stream's packets.
  const AVPacket& EndOfSequence() const { return *endOfSequence_; }
  /// A unit that only marks where an access unit begins.
  const AVPacket& Delimiter() const { return *delimiter_; }

 private:
  int threads_ = 0;
  int64_t taken_ = 0;
  bool drainsByUnits_ = false;
  bool ended_ = false;
  AVPacketPtr endOfSequence_;
  AVPacketPtr delimiter_;
};

}  // namespace drevo
