// The picture that a loss let out: which of the decoder's pictures shows nowhere that is known.
#pragma once
#include <cstdint>

#include "media/ffmpeg/packet.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace drevo {

/// A picture without a stamp of its own takes that of the packet that let it out. The first to come out after a loss
/// was let out by a later packet than the lost one that was to follow it, whose place is unknown: it is left out.
class LossLetOut {
 public:
  /// Each packet, before it goes to the decoder.
  void Note(const MPacket& packet) {
    if (packet.followsLoss && packet.Av().dts != AV_NOPTS_VALUE) lossAt_ = packet.Av().dts;
  }
  /// Whether `picture`, as it comes out, is the one that the last loss let out.
  bool IsLetOut(const AVFrame& picture) {
    const bool letOut = picture.pts == AV_NOPTS_VALUE && lossAt_ != AV_NOPTS_VALUE && picture.pkt_dts >= lossAt_;
    if (letOut) lossAt_ = AV_NOPTS_VALUE;
    return letOut;
  }
  void Reset() { lossAt_ = AV_NOPTS_VALUE; }

 private:
  int64_t lossAt_ = AV_NOPTS_VALUE;
};

}  // namespace drevo
