// An open of a decoder that takes long, as one does on a machine that other work keeps busy: its threads are slow to
// start, or FFmpeg's lock of its codecs is held by another open; or one that finds no memory once FFmpeg has opened its
// part. The tests' own avcodec_open2 takes the place of FFmpeg's for the module, as the reads that fail take the C
// library's: the program is linked with held_decoder_open.list as a list of its dynamic symbols.
//
//   HeldDecoderOpen held(10s);
//   auto opened = std::async(std::launch::async, [&] { return host.OpenReader(clip); });
//   ASSERT_TRUE(Eventually(HeldDecoderOpen::Begun));
#pragma once

#include <chrono>
#include <cstdint>

namespace drevo::test {

class HeldDecoderOpen {
 public:
  /// The next open of a decoder that the module makes from now on waits until End, or for `longest` at most, before it
  /// opens. Those that FFmpeg's probe of a source makes take their usual time.
  explicit HeldDecoderOpen(std::chrono::milliseconds longest);
  /// Ends.
  ~HeldDecoderOpen();
  HeldDecoderOpen(const HeldDecoderOpen&) = delete;
  HeldDecoderOpen& operator=(const HeldDecoderOpen&) = delete;

  /// The open that waits goes on, or takes no time where it has not begun.
  void End();

  /// Whether that open has begun to wait.
  static bool Begun();
  /// Whether it has opened, or failed to.
  static bool Happened();
};

/// Once FFmpeg's part of the next open of a decoder that the module makes has answered, the next `count` allocations of
/// the program fail, while this lasts: the module's own part of that open finds no memory.
class FailingAfterDecoderOpen {
 public:
  explicit FailingAfterDecoderOpen(uint64_t count);
  ~FailingAfterDecoderOpen();
  FailingAfterDecoderOpen(const FailingAfterDecoderOpen&) = delete;
  FailingAfterDecoderOpen& operator=(const FailingAfterDecoderOpen&) = delete;
};

}  // namespace drevo::test
