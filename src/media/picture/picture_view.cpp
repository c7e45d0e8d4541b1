/*
 * Describes a stored picture, or a cut of it, from the top row down, and copies between such
 * views. A cut moves a local data pointer first and is then viewed like a whole picture.
 */
#include "media/picture/picture_view.h"

#include "media/picture/copy_plane.h"
#include "media/picture/geometry.h"

namespace drevo {

PictureView ViewOf(const VideoFormatDesc& video, uint8_t* data) {
  const PictureView stored{video.fourcc, data, video.rowBytes, video.width, RowCount(video)};
  if (!IsBottomUpRgb(video)) return stored;
  // The last stored row is the top one, so the step is negative.
  return {stored.fourcc, stored.Row(stored.rows - 1), -stored.step, stored.width, stored.rows};
}

PictureView ViewOf(const VideoFormatDesc& video, uint8_t* data, const FrameRect& rect) {
  const VideoFormatDesc part = CropVideoFormat(video, rect, &data);
  return ViewOf(part, data);
}

int64_t PixelBytes(uint32_t fourcc, int32_t width) {
  const int64_t pixels = width;
  // Rounds up to whole groups: 7 pixels take 2 groups, or 32 bytes.
  if (fourcc == kFourccV210) return (pixels + kV210GroupPixels - 1) / kV210GroupPixels * kV210GroupBytes;
  if (IsPacked422(fourcc)) return (pixels + 1) / 2 * 4;
  return IsPlanarVideoFormat(fourcc) ? pixels : pixels * GetBitsPerPixel(fourcc) / 8;
}

void CopyPixels(const PictureView& from, const PictureView& to) {
  CopyPlane(from.top, from.step, to.top, to.step, {static_cast<int32_t>(PixelBytes(to.fourcc, to.width)), to.rows});
}

}  // namespace drevo
