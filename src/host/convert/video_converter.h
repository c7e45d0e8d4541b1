// Brings the pictures of a stream into a requested format.
#pragma once

#include <array>

#include "host/convert/region_scaler.h"
#include "host/frame/frame_contents.h"

namespace drevo {

class VideoConverter {
 public:
  /// Replaces the picture of `frame`, or only its label when the bytes would stay. Does nothing when there is no
  /// picture or none is asked for. `filter` is one of the scaler's. Throws std::bad_alloc.
  HRESULT Convert(FrameContents& frame, const VideoFormatDesc& request, int filter);

 private:
  static constexpr int kMaxJobs = 4;

  /// Shares the work out as two fields, as bands of rows, or not at all.
  HRESULT Draw(const PictureView& from, const PictureView& to, bool interlaced, const ScalerSettings& settings);

  std::array<RegionScaler, kMaxJobs> scalers_;
};

}  // namespace drevo
