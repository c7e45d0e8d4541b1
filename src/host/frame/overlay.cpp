/*
 * Blends a premultiplied image into a picture in place, row by row. DrawOverlay clips the image to
 * the picture, picks a row function by pixel format and hands it a PaintRow, whose columns are
 * counted in the picture. The row functions bring each paint into the picture's colour space and
 * mix it in through Cover. DrawOverlay does not check the format, so callers must ask CanDrawOn
 * first.
 */
#include "host/frame/overlay.h"

#include <algorithm>

#include "media/format/pixel_layout.h"
#include "primitives/unaligned.h"

namespace drevo {
namespace {

constexpr int kImagePixelBytes = 4;

/// Premultiplied; the colours go to 255 and the alpha to 1.
struct Paint {
  float blue = 0;
  float green = 0;
  float red = 0;
  float alpha = 0;
};

/// The pixels of one image row that fall on the columns from `left` up to `right` of the picture.
struct PaintRow {
  const uint8_t* pixels;
  int32_t left;
  int32_t right;
  float opacity;

  const uint8_t* At(int32_t column) const { return pixels + (column - left) * kImagePixelBytes; }
  // The range test comes first so that At is not used outside the clipped row: DrawOnPairs may ask
  // for one column before `left` or at `right`.
  bool IsClear(int32_t column) const { return column < left || column >= right || Load<uint32_t>(At(column)) == 0; }

  Paint operator[](int32_t column) const {
    if (IsClear(column)) return {};
    const uint8_t* pixel = At(column);
    return {pixel[0] * opacity, pixel[1] * opacity, pixel[2] * opacity, pixel[3] * opacity / 255};
  }
};

/// `black` is the value of a sample where there is no light.
void Cover(uint8_t& sample, float paint, float alpha, float black = 0) {
  // The paint already carries its alpha, so only the old sample is scaled. White at half opacity
  // over luma 16 is 16 + 109.5 + 0 + 0.5, stored as 126.
  sample = static_cast<uint8_t>(std::clamp(black + paint + (sample - black) * (1 - alpha) + 0.5f, 0.f, 255.f));
}

void DrawOnRgb(uint8_t* row, uint32_t fourcc, const PaintRow& paints) {
  const int32_t pixelBytes = GetBitsPerPixel(fourcc) / 8;
  for (int32_t column = paints.left; column < paints.right; ++column) {
    if (paints.IsClear(column)) continue;
    const Paint paint = paints[column];
    uint8_t* pixel = row + column * pixelBytes;
    Cover(pixel[0], paint.blue, paint.alpha);
    Cover(pixel[1], paint.green, paint.alpha);
    Cover(pixel[2], paint.red, paint.alpha);
    if (fourcc == kFourccARGB32) Cover(pixel[3], 255 * paint.alpha, paint.alpha);
  }
}

void DrawOnPairs(uint8_t* row, uint32_t fourcc, const PaintRow& paints) {
  constexpr float kLumaRange = 219.f / 255;
  constexpr float kChromaRange = 224.f / 255;
  const auto [kr, kb] = fourcc == kFourccHDYC ? std::pair{0.2126f, 0.0722f} : std::pair{0.299f, 0.114f};
  const PairLayout layout = PairLayout::Of(fourcc);

  // Two pixels share one cb and one cr, so the loop starts on an even column. With `left` at 5 it
  // starts at 4, whose paint is empty and leaves that luma unchanged.
  for (int32_t column = paints.left & ~1; column < paints.right; column += 2) {
    if (paints.IsClear(column) && paints.IsClear(column + 1)) continue;
    uint8_t* pair = row + 2 * column;
    float cb = 0;
    float cr = 0;
    float alpha = 0;
    for (int i = 0; i < 2; ++i) {
      const Paint paint = paints[column + i];
      const float luma = kr * paint.red + (1 - kr - kb) * paint.green + kb * paint.blue;
      Cover(pair[layout.luma + 2 * i], luma * kLumaRange, paint.alpha, 16);
      // The usual divisor, 2 * (1 - kb), is doubled here to average the two pixels.
      cb += (paint.blue - luma) / (4 * (1 - kb));
      cr += (paint.red - luma) / (4 * (1 - kr));
      alpha += paint.alpha / 2;
    }
    Cover(pair[layout.cb], cb * kChromaRange, alpha, 128);
    Cover(pair[layout.cr], cr * kChromaRange, alpha, 128);
  }
}

}  // namespace

bool CanDrawOn(uint32_t fourcc) {
  return IsPacked422(fourcc) || fourcc == kFourccRGB24 || fourcc == kFourccRGB32 || fourcc == kFourccARGB32;
}

void DrawOverlay(const PictureView& picture, const PictureView& image, int32_t x, int32_t y, double opacity) {
  const auto clip = [](int64_t edge, int32_t length) {
    return static_cast<int32_t>(std::clamp<int64_t>(edge, 0, length));
  };
  const int32_t left = clip(x, picture.width);
  const int32_t right = clip(int64_t{x} + image.width, picture.width);
  const int32_t bottom = clip(int64_t{y} + image.rows, picture.rows);
  if (left == right) return;

  const auto draw = IsPacked422(picture.fourcc) ? DrawOnPairs : DrawOnRgb;
  for (int32_t row = clip(y, picture.rows); row < bottom; ++row) {
    // With `x` at -10 and an image 100 wide, `left` is 0 and `right` 90, and each row starts 10
    // pixels into the image.
    const uint8_t* pixels = image.Row(row - y) + (left - x) * kImagePixelBytes;
    draw(picture.Row(row), picture.fourcc, {pixels, left, right, static_cast<float>(opacity)});
  }
}

}  // namespace drevo
