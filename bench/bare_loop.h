// The baseline of the whole-product benchmarks: the least code that gets packed 4:2:2 pictures out of a file.
#pragma once

#include <string>

#include "media/ffmpeg/owners.h"

namespace drevo::bench {

/// libavformat, libavcodec with automatic threads, and libswscale, all on the calling thread. Failures throw.
class BareLoop {
 public:
  /// FFmpeg's choice, or only the one kind of threads: slices return a picture at once, frames once they are all busy.
  enum class Threads { kAutomatic, kSlices, kFrames };

  explicit BareLoop(const std::string& path, Threads threads = Threads::kAutomatic);

  /// Decodes and converts the next picture. False at the end.
  bool Next();
  /// Seeks to the key frame before picture `index`, decodes up to that and converts it.
  void At(int index);

 private:
  bool Decode();
  void Convert();

  AVFormatContextPtr input_{nullptr, {.opened = true}};
  AVStream* stream_ = nullptr;
  AVCodecContextPtr codec_;
  AVPacketPtr packet_ = MakeAVPacket();
  AVFramePtr decoded_ = MakeAVFrame();
  AVFramePtr packed_ = MakeAVFrame();
  SwsContextPtr scaler_;
  /// After a seek, packets up to the stream's next key frame would decode to pictures without their references.
  bool awaitingKeyFrame_ = false;
};

}  // namespace drevo::bench
