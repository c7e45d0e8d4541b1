// When a run of pictures into frame threads that hold pictures back may end: once every picture up to a time, and the
// one after it, has gone in, a drain gives them all out without more packets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "decoders/decoder_base.h"

namespace drevo {

/// The run since the last flush is over once the pictures that start by a time, and the one after them, would have
/// come out of a decoder that holds back as many pictures as the stream may reorder, and one more to be safe. Starts
/// count on any one clock, in 100 ns.
struct PictureRun {
  /// A picture that a decoder which holds back pictures would still hold.
  struct Waiting {
    PictureSpan span;
    /// The session will not hand it out, as it told when the packet went in: it holds its place in the order of the
    /// pictures, but neither ends the run nor comes next.
    bool withheld = false;
  };

  /// How many pictures a decoder may hold back: as many as the stream may reorder, by the decoder's word or the
  /// stream's, and one more to be safe.
  static size_t HeldBack(int decoderDelay, int streamDelay) { return std::max(decoderDelay, streamDelay) + 1; }

  /// Of a picture packet that went in: its span, none where its packet has no start; whether the decoder keeps its
  /// picture, and whether the session hands it out. `reordered` is how many pictures the decoder may hold back,
  /// `until` the last start that the run is to reach, any one after it starting the picture after (kNoTime for none),
  /// and `lastOut` the start of the last picture that came out (kNoTime for none). The start of the last picture
  /// before which the decoder has all, where the run ends.
  std::optional<Time> Take(std::optional<PictureSpan> span, bool kept, bool handedOut, size_t reordered, Time until,
                           Time lastOut);

  std::vector<Waiting> waiting;  ///< A heap, the earliest start first: the pictures such a decoder would still hold.
  /// Let out of `waiting`, in the order they show, and not yet out of the decoder: every picture that shows before
  /// each of them has gone in.
  std::deque<PictureSpan> settled;
  bool unordered = false;  ///< A packet without a start has gone in: the order of the pictures is unknown.
  /// The last picture to come out had a stamp, and was neither a field nor a frame of two, which may each have come in
  /// a packet of their own.
  bool lastOutTells = false;
};

}  // namespace drevo
