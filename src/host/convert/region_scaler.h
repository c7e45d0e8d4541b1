// Converts one region of a picture into another of any packed layout and size. RGB8 counts as grey.
#pragma once

#include "host/convert/colour_matrix.h"
#include "media/ffmpeg/owners.h"

namespace drevo {

struct ScalerSettings {
  int filter = SWS_BICUBIC;
  ColourMatrix matrix = ColourMatrix::kBt601;  ///< Between YCbCr and RGB. YCbCr to YCbCr keeps its matrix.

  friend bool operator==(const ScalerSettings&, const ScalerSettings&) = default;
};

/// Writes nothing outside the region, so several can work on one picture at once. Keeps its tables and work space for
/// the next picture.
class RegionScaler {
 public:
  /// Throws std::bad_alloc.
  HRESULT Convert(const PictureView& from, const PictureView& to, const ScalerSettings& settings);

 private:
  struct Shape {
    uint32_t fourcc = 0;
    int32_t width = 0;
    int32_t rows = 0;

    friend bool operator==(const Shape&, const Shape&) = default;
  };

  bool Prepare(const Shape& from, const Shape& to, const ScalerSettings& settings);
  HRESULT Scale(const PictureView& from, const PictureView& to);

  Shape from_;
  Shape to_;
  ScalerSettings settings_;
  SwsContextPtr scaler_;
  AVFramePtr unpacked_;  ///< The planes of a 10-bit source.
  AVFramePtr staged_;    ///< The result, when the scaler cannot be let at the destination.
};

}  // namespace drevo
