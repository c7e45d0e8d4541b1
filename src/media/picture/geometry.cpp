/*
 * Computes rectangles for cutting and scaling, and applies a cut to a format and its data pointer
 * without touching pixels. For a fit, a scale type is chosen first; cropping then narrows the
 * source, letter-boxing narrows the destination, and no scaling centres one common size in both.
 * Opposite margins are equal, so the final test for a changed picture looks at the left and top
 * edges alone.
 */
#include "media/picture/geometry.h"

#include <algorithm>
#include <cmath>

namespace drevo {
namespace {

constexpr int32_t RoundUp(int32_t value, int32_t step) { return value + (step - value % step) % step; }

ptrdiff_t ColumnOffset(uint32_t fourcc, ptrdiff_t column) {
  // v210 packs six pixels in 16 bytes, so `column` must start a group: column 12 lies at byte 32.
  return fourcc == kFourccV210 ? column / kV210GroupPixels * kV210GroupBytes : column * GetBitsPerPixel(fourcc) / 8;
}

struct FitMode {
  uint32_t scaleType;
  int32_t verticalFactor = 1;  ///< 2 for a source that holds one field of the destination.
};

FitMode ChooseFitMode(const VideoFormatDesc& source, const VideoFormatDesc& destination) {
  if (source.scaleType != kScaleDefault) return {source.scaleType};
  if (destination.scaleType != kScaleDefault) return {destination.scaleType};

  const bool nearlySameWidth = source.width >= 1100 && destination.width >= 1280 &&
                               std::abs(source.width - destination.width) <= destination.width / 10;
  if (nearlySameWidth && std::abs(GetPixelAspect(source) - GetPixelAspect(destination)) < 0.01) {
    // A source of 540 rows for a destination of 1080 counts as one field and gets the factor 2.
    return {kScaleNone, RowCount(source) == RowCount(destination) / 2 ? 2 : 1};
  }
  const bool wider = GetDisplayAspect(source) >= GetDisplayAspect(destination);
  // A source with over 60 rows more than the destination is letter-boxed even when its shape is
  // narrower, as with 576 rows into 480.
  return {wider || RowCount(source) - RowCount(destination) > 60 ? kScaleLetterBox : kScaleCrop};
}

/// The middle of a picture whose aspect is `ratio` times the picture's own.
FrameRect InnerRect(const VideoFormatDesc& video, double ratio) {
  const auto margin = [](int32_t length, double kept) {
    // Even margins keep chroma pairs whole and the first row in the top field. For 720x576 at a
    // ratio of 4/3, y is 0.25 * 576 / 2 = 72, which leaves rows 72 to 504.
    return RoundUp(static_cast<int32_t>(std::lround((1 - kept) * length / 2)), 2);
  };
  const int32_t x = ratio < 1 ? margin(video.width, ratio) : 0;
  const int32_t y = ratio < 1 ? 0 : margin(RowCount(video), 1 / ratio);
  return {x, y, video.width - x, RowCount(video) - y};
}

FrameRect CentredRect(const VideoFormatDesc& video, int32_t width, int32_t height) {
  const int32_t x = ((video.width - width) / 2 + 1) & ~1;
  // Goes negative for a single field: 540 rows and a height of 1080 give -270 to 810.
  const int32_t y = ((RowCount(video) - height) / 2 + 1) & ~1;
  return {x, y, video.width - x, RowCount(video) - y};
}

bool IsFull(const FrameRect& rect) { return rect.left == 0 && rect.top == 0; }

}  // namespace

FrameRect AlignCropRect(const VideoFormatDesc& video, FrameRect rect) {
  const auto fit = [](int32_t& from, int32_t& to, int32_t length, int32_t startStep, int32_t endStep) {
    // The end is settled first, as the start is clamped to it. A start rounded past the end yields
    // an empty span: in v210, columns 8 to 10 become 10 to 10.
    to = std::clamp(to, 0, std::max(length, 0)) / endStep * endStep;
    from = std::min(RoundUp(std::clamp(from, 0, to), startStep), to);
  };
  const int32_t columnStep = IsRGBVideoFormat(video.fourcc) ? 1 : 2;
  const int32_t rowStep = IsInterlaced(video) ? 2 : 1;
  fit(rect.left, rect.right, video.width, video.fourcc == kFourccV210 ? kV210GroupPixels : columnStep, columnStep);
  fit(rect.top, rect.bottom, RowCount(video), rowStep, rowStep);
  return rect;
}

VideoFormatDesc CropVideoFormat(const VideoFormatDesc& video, const FrameRect& rect, uint8_t** data) {
  if (!IsUsableVideoFormat(video) || IsPlanarVideoFormat(video.fourcc)) return video;

  const auto [left, top, right, bottom] = AlignCropRect(video, rect);
  VideoFormatDesc part = video;
  part.width = right - left;
  part.height = video.height < 0 ? top - bottom : bottom - top;
  // Keeps the shape of the pixels: 720x1080 cut from a picture with 4:3 pixels becomes 960:1080,
  // or 8:9.
  SetAspect(part, ReduceAspect(std::llround(part.width * GetPixelAspect(video)), bottom - top));
  if (data) {
    // Stored bottom-up, the part begins with its lowest row: rows 10 to 40 of 100 start at stored
    // row 60.
    const ptrdiff_t firstStoredRow = IsBottomUpRgb(video) ? video.height - bottom : top;
    *data += firstStoredRow * video.rowBytes + ColumnOffset(video.fourcc, left);
  } else {
    part.rowBytes = GetRowBytes(part.fourcc, part.width);
  }
  return part;
}

FitRects ComputeFitRects(const VideoFormatDesc& source, const VideoFormatDesc& destination) {
  FitRects rects{FullRect(source), FullRect(destination)};
  // An empty picture has no aspect to divide by, so both full rectangles go back with
  // `changesPicture` false.
  if (source.width < 1 || destination.width < 1 || source.height == 0 || destination.height == 0) return rects;

  const auto [scaleType, verticalFactor] = ChooseFitMode(source, destination);
  const double widening = GetDisplayAspect(destination) / GetDisplayAspect(source);
  if (scaleType == kScaleCrop) {
    rects.source = InnerRect(source, widening);
  } else if (scaleType == kScaleLetterBox) {
    rects.destination = InnerRect(destination, 1 / widening);
  } else if (scaleType == kScaleNone) {
    const int32_t width = std::min(source.width, destination.width);
    const int32_t height = std::min(RowCount(source) * verticalFactor, RowCount(destination));
    rects.source = CentredRect(source, width, height);
    rects.destination = CentredRect(destination, width, height);
  }
  rects.changesPicture = !IsFull(rects.source) || !IsFull(rects.destination) || source.width != destination.width ||
                         RowCount(source) != RowCount(destination);
  return rects;
}

}  // namespace drevo
