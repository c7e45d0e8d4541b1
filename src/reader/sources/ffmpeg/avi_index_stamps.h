// The stamps of an AVI's pictures, as its index holds them.
#pragma once
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/ffmpeg/container.h"

namespace drevo {

/// FFmpeg stamps the picture chunks of an AVI by counting them, so that a chunk lost to damage would move every later
/// one to the slot before its own. The index at the end of the file holds each chunk's place with its count, as it was
/// written. (Sound chunks are counted in samples, and FFmpeg may cut them into several packets.) Inert for any other
/// container.
class AviIndexStamps {
 public:
  /// Stamps `packet`, a picture just read from `context`, a source of `container`, with its entry's count where the
  /// index holds its place. Whether entries of its stream lie between it and the last one read: what they held was
  /// lost.
  bool Mend(const AVFormatContext& context, const ContainerFacts& container, AVPacket& packet);
  /// Before a seek.
  void ForgetPlace() { lastEntry_.clear(); }

 private:
  std::vector<int> lastEntry_;  ///< By stream: the entry of the packet read last, or -1.
};

}  // namespace drevo
