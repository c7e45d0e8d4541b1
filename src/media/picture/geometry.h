// Rectangles of pictures: cutting one out without copying, and fitting one picture into another.
//
// Row 0 of a rectangle is the top row, also in a picture that is stored bottom-up.
#pragma once

#include "drevo/platform.h"
#include "media/format/video_format.h"

namespace drevo {

constexpr FrameRect FullRect(const VideoFormatDesc& video) { return {0, 0, video.width, RowCount(video)}; }

/// The part of `rect` that lies in the picture, shrunk to whole pixel groups and, when interlaced, to pairs of rows.
FrameRect AlignCropRect(const VideoFormatDesc& video, FrameRect rect);

/// The format of that part. With `data`, the picture's first byte is moved to the part's and the row bytes stay;
/// without, they are those of a copy. A format that is planar or not usable comes back as it is.
VideoFormatDesc CropVideoFormat(const VideoFormatDesc& video, const FrameRect& rect, uint8_t** data = nullptr);

struct FitRects {
  FrameRect source;  ///< May reach beyond a picture of single fields; `CropVideoFormat` clamps it.
  FrameRect destination;
  bool changesPicture = false;  ///< False when both are the whole picture and of one size.
};

/// Where a scale takes its picture from and where it puts it, by the source's `scaleType`, else the destination's.
/// Without either, HD pictures of nearly one width are centred, a wider shape is letter-boxed and a narrower cropped.
FitRects ComputeFitRects(const VideoFormatDesc& source, const VideoFormatDesc& destination);

}  // namespace drevo
