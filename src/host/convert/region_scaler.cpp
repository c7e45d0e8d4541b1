#include "host/convert/region_scaler.h"

#include "host/convert/ten_bit.h"
#include "media/ffmpeg/format_mapping.h"
#include "media/format/pixel_layout.h"
#include "primitives/vector/ycbcr.h"

namespace drevo {
namespace {

/// The scaler writes rows in steps of up to this many pixels.
constexpr int32_t kWriteStep = 16;

AVPixelFormat ScalerFormatOf(uint32_t fourcc) {
  switch (fourcc) {
    case kFourccYVYU: return AV_PIX_FMT_YVYU422;
    case kFourccRGB8: return AV_PIX_FMT_GRAY8;
    case kFourccV210: return AV_PIX_FMT_YUV422P10LE;
    case kFourccR210: return AV_PIX_FMT_GBRP10LE;
    default: return static_cast<AVPixelFormat>(FourccToPixelFormat(fourcc));
  }
}

/// Same size, and the same bytes or pairs of them exchanged: nothing that needs the scaler.
bool TryPlainCopy(const PictureView& from, const PictureView& to) {
  if (from.width != to.width || from.rows != to.rows) return false;
  const AVPixelFormat source = ScalerFormatOf(from.fourcc);
  const AVPixelFormat target = ScalerFormatOf(to.fourcc);
  const auto isYuyvOrUyvy = [](AVPixelFormat format) {
    return format == AV_PIX_FMT_YUYV422 || format == AV_PIX_FMT_UYVY422;
  };
  if (source == target) {
    CopyPixels(from, to);
  } else if (isYuyvOrUyvy(source) && isYuyvOrUyvy(target)) {
    ConvertYuyvToUyvy_8u(from.top, static_cast<int32_t>(from.step), to.top, static_cast<int32_t>(to.step),
                         {to.width, to.rows});
  } else {
    return false;
  }
  return true;
}

/// The scaler runs over the end of a row that is no whole number of steps, and some of its conversions treat the gaps
/// between rows as pixels.
bool CanScaleInto(const PictureView& to, bool resizes) {
  if (IsTenBit(to.fourcc) || to.width % kWriteStep != 0) return false;
  return resizes || std::abs(to.step) == PixelBytes(to.fourcc, to.width);
}

/// Made on first use, with room behind each row.
AVFrame& WorkSpace(AVFramePtr& frame, const PictureView& like) {
  if (frame) return *frame;
  AVFramePtr made = MakeAVFrame();
  made->format = ScalerFormatOf(like.fourcc);
  made->width = like.width + kWriteStep;
  made->height = like.rows;
  if (av_frame_get_buffer(made.get(), 0) < 0) throw std::bad_alloc();
  frame = std::move(made);
  return *frame;
}

}  // namespace

HRESULT RegionScaler::Convert(const PictureView& from, const PictureView& to, const ScalerSettings& settings) {
  if (from.IsEmpty() || to.IsEmpty() || TryPlainCopy(from, to)) return S_OK;
  const bool prepared = Prepare({from.fourcc, from.width, from.rows}, {to.fourcc, to.width, to.rows}, settings);
  return prepared ? Scale(from, to) : kErrUnsupportedFormat;
}

bool RegionScaler::Prepare(const Shape& from, const Shape& to, const ScalerSettings& settings) {
  if (scaler_ && from == from_ && to == to_ && settings == settings_) return true;
  *this = {};
  from_ = from;
  to_ = to;
  settings_ = settings;
  int flags = settings.filter;
  // The fast vertical filter truncates at every tap, which darkens a picture that shrinks much.
  if (from.rows > 2 * to.rows) flags |= SWS_ACCURATE_RND;
  // Colour is otherwise taken from pairs of pixels, the last of which would reach beyond the row.
  if (from.width % 2 != 0) flags |= SWS_FULL_CHR_H_INP;
  scaler_.reset(sws_getContext(from.width, from.rows, ScalerFormatOf(from.fourcc), to.width, to.rows,
                               ScalerFormatOf(to.fourcc), flags, nullptr, nullptr, nullptr));
  if (!scaler_) return false;

  constexpr int kUnity = 1 << 16;
  const int* matrix = sws_getCoefficients(settings.matrix == ColourMatrix::kBt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  sws_setColorspaceDetails(scaler_.get(), matrix, IsRGBVideoFormat(from.fourcc), matrix, IsRGBVideoFormat(to.fourcc), 0,
                           kUnity, kUnity);
  return true;
}

HRESULT RegionScaler::Scale(const PictureView& from, const PictureView& to) {
  uint8_t* const packedSource[4] = {from.top};
  uint8_t* const packedTarget[4] = {to.top};
  const int sourceStep[4] = {static_cast<int>(from.step)};
  const int targetStep[4] = {static_cast<int>(to.step)};

  AVFrame* unpacked = IsTenBit(from.fourcc) ? &WorkSpace(unpacked_, from) : nullptr;
  AVFrame* staged =
      CanScaleInto(to, from.width != to.width || from.rows != to.rows) ? nullptr : &WorkSpace(staged_, to);
  if (unpacked) UnpackTenBit(from, *unpacked);
  if (sws_scale(scaler_.get(), unpacked ? unpacked->data : packedSource, unpacked ? unpacked->linesize : sourceStep, 0,
                from.rows, staged ? staged->data : packedTarget, staged ? staged->linesize : targetStep) < 0) {
    return E_FAIL;
  }
  if (IsTenBit(to.fourcc)) {
    PackTenBit(*staged, to);
  } else if (staged) {
    CopyPixels({to.fourcc, staged->data[0], staged->linesize[0], to.width, to.rows}, to);
  }
  return S_OK;
}

}  // namespace drevo
