/*
 * Converts a palette bitmap from FFmpeg into an ARGB frame, enlarged when the video is clearly
 * wider than the canvas the subtitle was drawn for. RenderBitmapSubtitle checks the input first,
 * since the painting relies on it, then chooses the factors, paints, and scales if needed. The
 * factors are returned with the frame. Alpha is multiplied in before scaling, so that the colour
 * of transparent pixels does not bleed into the edges.
 */
#include "captions/subtitles/bitmap_subtitle.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/platform_service.h"
#include "media/format/video_format.h"
#include "platform/com/errors.h"
#include "primitives/image/pixel/premultiply.h"
#include "primitives/image/resize/resize.h"
#include "primitives/unaligned.h"

namespace drevo {
namespace {

constexpr int32_t kPixelBytes = 4;

/// Transparent at first.
struct ArgbImage {
  /// Throws std::bad_alloc, also for an image larger than any picture.
  ArgbImage(double width, double height) {
    constexpr double kMostPixels = 8192 * 8192;
    width = std::max(std::round(width), 1.0);
    height = std::max(std::round(height), 1.0);
    // Compared as doubles, before the casts. At most 67108864 pixels of four bytes also keep Step
    // within 32 bits.
    if (width * height > kMostPixels) throw std::bad_alloc();
    size = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    // Step needs the size set above. The new bytes are zero, which makes the image transparent.
    pixels.resize(static_cast<size_t>(Step()) * size.height);
  }

  int32_t Step() const { return size.width * kPixelBytes; }

  ImageSize size;
  std::vector<uint8_t> pixels;
};

ArgbImage Paint(const AVSubtitleRect& rectangle) {
  // An odd width gains a transparent column: 101 becomes 102. The sum is made in double, so it
  // cannot overflow.
  ArgbImage image(static_cast<double>(rectangle.w) + rectangle.w % 2, rectangle.h);
  for (ptrdiff_t y = 0; y < rectangle.h; ++y) {
    const uint8_t* indexes = rectangle.data[0] + y * rectangle.linesize[0];
    uint8_t* row = &image.pixels[y * image.Step()];
    for (int x = 0; x < rectangle.w; ++x) {
      // An index beyond the palette takes its last colour: with 4 colours, 9 becomes 3.
      const int index = std::min<int>(indexes[x], rectangle.nb_colors - 1);
      Store(row + x * kPixelBytes, Load<uint32_t>(rectangle.data[1] + index * kPixelBytes));
    }
  }
  PremultiplyImageAlpha_8u_AC4(image.pixels.data(), image.Step(), image.size);
  return image;
}

ArgbImage Scale(const ArgbImage& image, const AVSubtitleRect& rectangle, double xScale, double yScale) {
  // Sized from the rectangle, not the padded image: 101 pixels at factor 2 give 202, not 204.
  ArgbImage scaled(rectangle.w * xScale, rectangle.h * yScale);
  const ImageRect all{0, 0, image.size.width, image.size.height};
  ResizeImage_8u_C4(image.pixels.data(), image.size, image.Step(), &all, scaled.pixels.data(), scaled.Step(),
                    scaled.size, xScale, yScale, ResizeMethod::kCubic);
  return scaled;
}

/// The factors across and down.
std::pair<double, double> ScalesFor(const AVSubtitleRect& rectangle, ImageSize canvas, const VideoFormatDesc* video) {
  constexpr double kLeastScale = 1.2;
  constexpr int kSdWidth = 720;
  constexpr int kLowestNtscRow = 440;

  const int width = canvas.width > 0 ? canvas.width : rectangle.w;
  // Never shrinks, and leaves small differences alone: a canvas of 720 is scaled only for video
  // wider than 864.
  if (!video || video->width <= kLeastScale * width) return {1, 1};
  const double across = static_cast<double>(video->width) / width;
  if (width != kSdWidth) return {across, across};
  // Standard definition has no square pixels.
  const int rows = canvas.height > 0 ? canvas.height : rectangle.y <= kLowestNtscRow ? 480 : 576;
  // A 720 x 576 canvas on 1920 x 1080 gives 2.67 across and 1.875 down. Without a canvas height, a
  // rectangle that starts below row 440 implies 576 rows, any other 480.
  return {across, static_cast<double>(RowCount(*video)) / rows};
}

}  // namespace

HRESULT RenderBitmapSubtitle(const AVSubtitleRect& rectangle, ImageSize canvas, const VideoFormatDesc* video,
                             SubtitleImage& image) {
  if (rectangle.type != SUBTITLE_BITMAP || !rectangle.data[0] || !rectangle.data[1]) return E_INVALIDARG;
  // At least one colour is needed, or the clamped index in Paint would be -1.
  if (rectangle.w < 1 || rectangle.h < 1 || rectangle.nb_colors < 1) return E_INVALIDARG;
  IPlatformService* const service = GetPlatformFactory();
  if (!service) return kErrNoPlatform;

  return Guarded([&] {
    const auto [xScale, yScale] = ScalesFor(rectangle, canvas, video);
    ArgbImage painted = Paint(rectangle);
    // Testing one factor is enough: ScalesFor gives either 1 for both or more than 1.2 across.
    if (xScale != 1) painted = Scale(painted, rectangle, xScale, yScale);

    image = {nullptr, painted.size, xScale, yScale};
    // The negative height marks rows that run from the top down, as Paint writes them.
    const FormatDescriptor format = {.video = {.fourcc = kFourccARGB32,
                                               .width = image.size.width,
                                               .height = -image.size.height,
                                               .rowBytes = painted.Step()}};
    return service->CreateFrameFromFormat(&format, painted.pixels.data(), 0, nullptr, image.frame.Put(), u"");
  });
}

}  // namespace drevo
