/*
 * Decides how a decoded picture is to be delivered and writes it into the caller's buffer.
 * PlanConversion makes the decision for Describe, CopiesAsIs and Convert alike, so the format
 * announced is the one written as long as picture and options are the same. Convert then runs
 * either one of our own conversions, by field and in strips where needed, or FFmpeg's scaler. What
 * the conversion can't fill at the right and bottom is repeated from the edge. The scaler and the
 * padded picture are kept between calls.
 */
#include "decoders/output/picture_converter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "decoders/output/own_conversions.h"
#include "media/ffmpeg/format_mapping.h"
#include "media/format/video_format.h"
#include "primitives/image/pixel/copy.h"
#include "primitives/image/pixel/premultiply.h"
#include "primitives/vector/byte_arithmetic.h"

namespace drevo {
namespace {

/// So many rows stay in the cache from one pass over them to the next.
constexpr int32_t kStripRows = 8;

struct Plan {
  VideoFormatDesc video;
  const OwnConversion* own = nullptr;  ///< Null for the scaler.
  bool byField = false;
  ImageSize converted;  ///< The part that the conversion fills; the rest repeats its edge.
};

AVPixelFormat FormatOf(const AVFrame& picture) { return static_cast<AVPixelFormat>(picture.format); }

bool IsYCbCr(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  // Formats without a descriptor count as not YCbCr; grey ones count as YCbCr, having neither
  // flag.
  return descriptor && !(descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

AVPixelFormat HandledAs(AVPixelFormat format, const PictureOptions& options) {
  // The full-range variants share their layout with the plain formats, so the same table rows
  // serve them. With the option set the format keeps its name, finds no row in the table and goes
  // to the scaler.
  if (format == AV_PIX_FMT_YUVJ420P && !options.scaleJpeg420) return AV_PIX_FMT_YUV420P;
  if (format == AV_PIX_FMT_YUVJ422P && !options.scaleJpeg422) return AV_PIX_FMT_YUV422P;
  return format;
}

Plan PlanConversion(const AVFrame& picture, const PictureOptions& options) {
  Plan plan;
  const AVPixelFormat format = FormatOf(picture);
  if (!picture.data[0] || format == AV_PIX_FMT_NONE || picture.width < 1 || picture.height < 1) return plan;

  const bool hdyc = options.labelBt709 && picture.color_primaries == AVCOL_PRI_BT709 && IsYCbCr(format);
  plan.own = FindOwnConversion(HandledAs(format, options), hdyc);
  VideoFormatDesc& video = plan.video;
  video.fourcc = plan.own ? plan.own->fourcc : PixelFormatToFourcc(format);
  if (hdyc && video.fourcc == kFourccUYVY) video.fourcc = kFourccHDYC;

  if (plan.own) {
    const ImageSize cell = plan.own->cell;
    plan.byField = picture.interlaced_frame && cell.height > 1;
    // Each field needs whole chroma cells of its own, so interlaced 4:2:0 goes in groups of four
    // rows: of 1082 rows 1080 are converted and two repeated.
    const int32_t cellRows = plan.byField ? 2 * cell.height : cell.height;
    plan.converted = {picture.width - picture.width % cell.width, picture.height - picture.height % cellRows};
    // A 4:2:0 picture one pixel wide leaves 1 - 1 % 2 = 0 columns to convert, so the scaler takes
    // it, still to the FourCC chosen above.
    if (plan.converted.width == 0 || plan.converted.height == 0) plan.own = nullptr;
  }

  const bool rgb = IsRGBVideoFormat(video.fourcc);
  const bool bottomUp = plan.own && picture.linesize[0] < 0;
  // Packed 4:2:2 stores pixels in pairs, so a width of 719 is announced as 720.
  video.width = rgb ? picture.width : FFALIGN(picture.width, 2);
  // A negative height marks RGB rows that run from the top down. Only our own conversions keep a
  // bottom-up source as it is; the scaler's output is always top-down.
  video.height = rgb && !bottomUp ? -picture.height : picture.height;
  video.rowBytes = GetRowBytes(video.fourcc, video.width);
  return plan;
}

/// `count` rows of `slice` from `first` on; a chroma row serves `cellRows` of them.
Slice RowsOf(Slice slice, int32_t first, int32_t count, int32_t cellRows) {
  for (int plane = 0; plane < 3 && slice.planes[plane]; ++plane) {
    // `first` must be a multiple of `cellRows`, or the chroma would lag behind: row 8 of a 4:2:0
    // slice goes with chroma row 4.
    slice.planes[plane] += ptrdiff_t{plane == 0 ? first : first / cellRows} * slice.steps[plane];
  }
  slice.out += ptrdiff_t{first} * slice.outStep;
  slice.size.height = count;
  return slice;
}

/// Every second row of each plane, from row `parity` on.
Slice FieldOf(const Slice& frame, int32_t parity) {
  // With a `cellRows` of 1 the chroma planes too move on by `parity` rows, because the fields
  // alternate in every plane.
  Slice field = RowsOf(frame, parity, frame.size.height / 2, 1);
  for (int32_t& step : field.steps) step *= 2;
  field.outStep *= 2;
  return field;
}

Slice SliceOf(const AVFrame& picture, const Plan& plan, uint8_t* out, int32_t step) {
  Slice slice{.out = out, .outStep = step, .size = plan.converted};
  std::copy_n(picture.data, 3, slice.planes);
  std::copy_n(picture.linesize, 3, slice.steps);
  if (IsBottomUpRgb(plan.video)) {
    // A negative line size means that the rows lie in memory last to first. Beginning at the last
    // row with the step reversed keeps that order in the output.
    slice.planes[0] += ptrdiff_t{picture.height - 1} * slice.steps[0];
    slice.steps[0] = -slice.steps[0];
  }
  return slice;
}

/// The decoder may still refer to its picture, so the scaled luma goes into `scratch`.
Slice WithStudioLuma(Slice strip, uint8_t gain, uint8_t* scratch) {
  constexpr uint8_t kBlack = 16;
  const ptrdiff_t width = strip.size.width;
  for (ptrdiff_t y = 0; y < strip.size.height; ++y) {
    // The scale of 8 divides by 256. With a gain of 220, white at 255 becomes about 219, and the
    // 16 added below brings it to 235.
    MultiplyConstantRow_8u(strip.planes[0] + y * strip.steps[0], gain, scratch + y * width, width, /*scale=*/8);
  }
  AddConstantRow_8u(kBlack, scratch, width * strip.size.height, /*scale=*/0);
  strip.planes[0] = scratch;
  // The scratch rows are packed without padding, so the step is the width and no longer the
  // decoder's.
  strip.steps[0] = strip.size.width;
  return strip;
}

void ConvertSlice(const OwnConversion& own, const Slice& slice, bool toStudioRange, bool premultiply) {
  // With a single pass over the rows, strips would gain nothing.
  if (!own.revisitsRows && !toStudioRange && !premultiply) return own.convert(slice);

  std::vector<uint8_t> luma(toStudioRange ? size_t{kStripRows} * slice.size.width : 0);
  // Twenty rows go as 8, 8 and 4. The strip height must stay a multiple of every cell height in
  // the table, now 1 or 2, so that each strip begins on a chroma row.
  for (int32_t y = 0; y < slice.size.height; y += kStripRows) {
    const Slice strip = RowsOf(slice, y, std::min(kStripRows, slice.size.height - y), own.cell.height);
    own.convert(toStudioRange ? WithStudioLuma(strip, own.studioGain, luma.data()) : strip);
    if (premultiply) PremultiplyImageAlpha_8u_AC4(strip.out, strip.outStep, strip.size);
  }
}

/// Fills a 4:2:2 row from pixel `from` on with the one before.
void RepeatLastPixel(uint8_t* row, int32_t from, const VideoFormatDesc& video) {
  const int lumaByte = video.fourcc == kFourccYUY2 ? 0 : 1;
  const uint8_t luma = row[2 * (from - 1) + lumaByte];
  // Chroma comes from the pair that holds the last good pixel. With `from` at 718 that is pixel
  // 717 in pair 358; pixel 718 takes the pair's first chroma byte and 719 its second, so Cb and Cr
  // keep their places.
  const uint8_t* lastPair = row + 4 * ((from - 1) / 2);
  for (int32_t x = from; x < video.width; ++x) {
    row[2 * x + lumaByte] = luma;
    row[2 * x + 1 - lumaByte] = lastPair[2 * (x % 2) + 1 - lumaByte];
  }
}

void RepeatEdges(uint8_t* out, ptrdiff_t step, ImageSize converted, const VideoFormatDesc& video) {
  if (converted.width < video.width) {
    for (int32_t y = 0; y < converted.height; ++y) RepeatLastPixel(out + y * step, converted.width, video);
  }
  for (int32_t y = converted.height; y < RowCount(video); ++y) {
    // Each row copies the one above, so several missing rows all end up like the last converted
    // one. The columns must be filled before, as the copy takes the full width.
    std::memcpy(out + y * step, out + (y - 1) * step, video.rowBytes);
  }
}

/// Left alone, the scaler takes all YCbCr for BT.601.
void SetSourceMatrix(SwsContext& scaler, AVColorSpace colorSpace) {
  int *matrix, *targetMatrix, range, targetRange, brightness, contrast, saturation;
  if (sws_getColorspaceDetails(&scaler, &matrix, &range, &targetMatrix, &targetRange, &brightness, &contrast,
                               &saturation) < 0) {
    return;
  }
  const int* wanted = sws_getCoefficients(colorSpace);
  // Ranges and picture controls go back as they were read, so only the matrix changes.
  sws_setColorspaceDetails(&scaler, wanted, range, wanted, targetRange, brightness, contrast, saturation);
}

}  // namespace

VideoFormatDesc PictureConverter::Describe(const AVFrame& picture, const PictureOptions& options) {
  return PlanConversion(picture, options).video;
}

bool PictureConverter::CopiesAsIs(const AVFrame& picture, const PictureOptions& options) {
  const Plan plan = PlanConversion(picture, options);
  const bool packed = FormatOf(picture) == AV_PIX_FMT_YUYV422 || FormatOf(picture) == AV_PIX_FMT_UYVY422;
  // An odd width fails here: 719 columns are converted as 718 but announced as 720.
  const bool whole = plan.converted.width == plan.video.width && plan.converted.height == picture.height;
  return plan.own && packed && plan.own->source == FormatOf(picture) && whole && !plan.byField &&
         picture.linesize[0] == plan.video.rowBytes;
}

HRESULT PictureConverter::Convert(const AVFrame& picture, const PictureOptions& options, uint8_t* out, int32_t step) {
  const Plan plan = PlanConversion(picture, options);
  if (plan.video.fourcc == 0) return E_OUTOFMEMORY;
  const bool premultiply = options.premultiply && plan.video.fourcc == kFourccARGB32;

  if (!plan.own) {
    if (const HRESULT result = Scale(picture, plan.video, out, step); Failed(result)) return result;
    const ImageSize size = {picture.width, picture.height};
    if (premultiply) PremultiplyImageAlpha_8u_AC4(out, step, size);
    // The scaler covers the whole picture, so at most the column that rounds up an odd width is
    // left.
    RepeatEdges(out, step, size, plan.video);
    return S_OK;
  }

  // A gain of 0 in the table turns the change of range off for that conversion, whatever the
  // options ask.
  const bool toStudioRange = options.toStudioRange && picture.color_range == AVCOL_RANGE_JPEG && plan.own->studioGain;
  const Slice frame = SliceOf(picture, plan, out, step);
  for (int32_t field = 0; field < (plan.byField ? 2 : 1); ++field) {
    // Both fields write to alternate rows of the same output, and each takes chroma only from its
    // own rows, so moments in time don't mix.
    ConvertSlice(*plan.own, plan.byField ? FieldOf(frame, field) : frame, toStudioRange, premultiply);
  }
  RepeatEdges(out, step, plan.converted, plan.video);
  return S_OK;
}

HRESULT PictureConverter::Scale(const AVFrame& picture, const VideoFormatDesc& video, uint8_t* out, int32_t step) {
  const int width = picture.width;
  const int height = picture.height;
  const auto target = static_cast<AVPixelFormat>(FourccToPixelFormat(video.fourcc));
  // The colour space is part of the key because the matrix is set only when the scaler is made.
  // After a failed creation the empty `scaler_` forces another try, although the key already
  // matches.
  if (const ScalerKey key = {width, height, picture.format, target, picture.colorspace};
      !scaler_ || key != scalerKey_) {
    scalerKey_ = key;
    scaler_.reset(sws_getContext(width, height, FormatOf(picture), width, height, target, SWS_FAST_BILINEAR, nullptr,
                                 nullptr, nullptr));
    if (!scaler_) return E_OUTOFMEMORY;
    if (IsRGBVideoFormat(video.fourcc) && IsYCbCr(FormatOf(picture))) SetSourceMatrix(*scaler_, picture.colorspace);
  }

  const auto scaleInto = [&](uint8_t* rows, int rowStep) {
    uint8_t* const planes[4] = {rows};
    const int steps[4] = {rowStep};
    return sws_scale(scaler_.get(), picture.data, picture.linesize, 0, height, planes, steps) > 0 ? S_OK : E_FAIL;
  };

  // The scaler works in whole aligned blocks of pixels: it overruns other rows, or leaves their ends out.
  constexpr int kBlock = 16;
  // Writing straight into the caller's buffer needs width, step and address all to be multiples of
  // 16.
  if (width % kBlock == 0 && step % kBlock == 0 && reinterpret_cast<uintptr_t>(out) % kBlock == 0) {
    return scaleInto(out, step);
  }
  // A width of 1366 gets room for 1376 pixels, so overruns stay inside the padded picture.
  const VideoFormatDesc room = {.fourcc = video.fourcc, .width = FFALIGN(width, 2 * kBlock), .height = height};
  if (const HRESULT result = padded_->AllocPicture(room); Failed(result)) return result;
  const AVFrame& padded = padded_->Av();
  if (const HRESULT result = scaleInto(padded.data[0], padded.linesize[0]); Failed(result)) return result;
  // Only the announced row bytes are taken over, which leaves the padding behind and the caller's
  // memory beyond each row untouched.
  CopyImage_8u_C1(padded.data[0], padded.linesize[0], out, step, {video.rowBytes, height});
  return S_OK;
}

}  // namespace drevo
