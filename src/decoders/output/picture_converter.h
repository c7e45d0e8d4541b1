// Brings a decoded picture into one of the packed layouts that frames are delivered in, straight into the caller's
// buffer. The common pixel formats have a conversion of our own; all others go through FFmpeg's scaler.
#pragma once

#include <array>

#include "drevo/records.h"
#include "drevo/result.h"
#include "media/ffmpeg/decoded_frame.h"

namespace drevo {

struct PictureOptions {
  bool labelBt709 = false;     ///< YCbCr with BT.709 primaries becomes "HDYC".
  bool toStudioRange = false;  ///< The luma of full-range planar 4:2:0 and 4:2:2 is scaled to studio range.
  bool scaleJpeg420 = false;   ///< The full-range 4:2:0 pixel format is left to the scaler,
  bool scaleJpeg422 = false;   ///< and so is that of 4:2:2.
  bool premultiply = false;    ///< ARGB output has its colours multiplied by alpha.
};

/// Keeps a scaler from one picture to the next. One thread at a time.
class PictureConverter {
 public:
  /// The layout, size and row bytes of what `Convert` makes of `picture`; the layout is 0 when it cannot be converted.
  /// A 4:2:2 width is rounded up to even. RGB keeps the order that the rows have in memory, and says so in the sign of
  /// its height.
  static VideoFormatDesc Describe(const AVFrame& picture, const PictureOptions& options);
  /// Whether `Convert` would copy the picture's rows as they are, at the row bytes that `Describe` gives.
  static bool CopiesAsIs(const AVFrame& picture, const PictureOptions& options);

  /// Writes every byte of the described rows, `step` (above 0) bytes apart, and no other. E_OUTOFMEMORY when there is
  /// no scaler for the picture.
  HRESULT Convert(const AVFrame& picture, const PictureOptions& options, uint8_t* out, int32_t step);

 private:
  /// What a scaler was made for. FFmpeg's own cache misses every time for full-range formats and for RGB32.
  using ScalerKey = std::array<int, 5>;

  HRESULT Scale(const AVFrame& picture, const VideoFormatDesc& video, uint8_t* out, int32_t step);

  SwsContextPtr scaler_;
  ScalerKey scalerKey_{};
  ComPtr<MFrameFFM> padded_ = MFrameFFM::Create();  ///< The scaler's target when it cannot write to the caller's rows.
};

}  // namespace drevo
