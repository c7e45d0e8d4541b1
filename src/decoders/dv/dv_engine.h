// Turns one compressed DV frame of 25, 50 or 100 Mb/s into a YUY2 picture.
#pragma once

#include <atomic>
#include <span>

#include "decoders/dv/frame_layout.h"
#include "drevo/result.h"
#include "primitives/dv/vlc_table.h"

namespace drevo {

/// Keeps nothing from one frame to the next, so any frame may follow any other.
class CDVDecoderKV {
 public:
  /// The video segments of a frame are shared among this many threads, the caller's included; 0 for up to eight.
  explicit CDVDecoderKV(int threads = 0);

  HRESULT Init();
  /// `layout` is that of `frame`. Every pixel of the picture is written, whatever the bytes are, unless `stop` is set
  /// on the way: the rest of the picture is then left as it is. Several threads may decode at once, each a frame of its
  /// own; `threads` above 0 shares this one among that many in place of the number given at construction.
  void DecodeFrame(const DVFrameLayout& layout, std::span<const uint8_t> frame, uint8_t* picture, int32_t pitch,
                   int threads = 0, const std::atomic<bool>* stop = nullptr) const;

 private:
  const int threads_;
  DvVlcTable codes_;
};

}  // namespace drevo
