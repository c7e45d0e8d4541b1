// The baseline of random access: the least work that libavcodec must do to give one picture of a clip.
#pragma once

#include <string>
#include <vector>

#include "media/ffmpeg/owners.h"

namespace drevo::bench {

/// Holds the packets of the clip's video in memory, so that no reading or seeking is timed. A picture is decoded from
/// the last key frame that shows by it, leaving out the pictures before it that nothing refers to, and converted to
/// packed 4:2:2 as the bare loop does. Failures throw.
class LimitLoop {
 public:
  enum class Threads { kSlices, kFrames };

  LimitLoop(const std::string& path, Threads threads);

  /// Decodes and converts the picture that shows `index`-th.
  void At(int index);

 private:
  /// Gives every packet the presentation time of its picture.
  void StampFromDecoding(const AVCodec* decoder, const AVStream& stream);
  /// Sends the packet, or the end of the stream; whether the picture that shows at `target` came out.
  bool Send(const AVPacket* packet, int64_t target);

  AVCodecContextPtr codec_;
  std::vector<AVPacketPtr> packets_;  ///< In decoding order.
  std::vector<int64_t> starts_;       ///< The pictures' stamps, in the order they show.
  AVFramePtr decoded_ = MakeAVFrame();
  AVFramePtr packed_ = MakeAVFrame();
  SwsContextPtr scaler_;
};

}  // namespace drevo::bench
