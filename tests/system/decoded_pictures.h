// Counts the pictures that come out of FFmpeg's decoders in the module loaded into the tests, and the packets of
// pictures that go in, on whichever of its threads. The tests' own avcodec_receive_frame, avcodec_send_packet and
// avcodec_flush_buffers take the place of FFmpeg's for the module, as the reads that fail take the C library's: the
// program is linked with decoded_pictures.list as a list of its dynamic symbols.
#pragma once

#include <cstdint>
#include <vector>

namespace drevo::test {

/// The pictures that FFmpeg's decoders have given out in this process so far.
int PicturesOutOfTheDecoders();
/// The stamps of the packets of pictures that have gone into FFmpeg's decoders since the last call, in microseconds,
/// in the order they went in: a run for each flush of a decoder of pictures, as a seek makes, after a first run of
/// those that went in before any. Packets without a stamp are left out.
std::vector<std::vector<int64_t>> TakePacketRunsIntoTheDecoders();

/// While one lives, FFmpeg finds no memory to take the next `count` delimiters of access units into a decoder of
/// H.264, which is how a decoder on frame threads is emptied without a drain: as where its copy of the packet fails,
/// the answer is AVERROR(ENOMEM), with the C library's word, and nothing goes in.
class FailingDelimiters {
 public:
  explicit FailingDelimiters(int count);
  ~FailingDelimiters();
  FailingDelimiters(const FailingDelimiters&) = delete;
  FailingDelimiters& operator=(const FailingDelimiters&) = delete;

  /// The delimiters that failed since the last one was made.
  static int Failures();
};

}  // namespace drevo::test
