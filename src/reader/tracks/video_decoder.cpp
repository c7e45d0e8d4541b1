/*
 * Turns a decoded picture into a platform frame, and converts between times and frame numbers on
 * the track's grid. MakeOutputFrame runs the whole path: it describes the pixel layout, takes over
 * the decoder's buffer or converts into a new one, then sets the times and lastly the format. The
 * grid rests on a single frame rate, an atomic that is written once, so that threads which ask at
 * the same time agree on it.
 */
#include "reader/tracks/video_decoder.h"

#include <cmath>

#include "core/platform_service.h"
#include "core/time/seconds.h"
#include "core/time/timecode.h"
#include "media/format/video_format.h"
#include "props/props.h"
#include "reader/tracks/frame_grid.h"

namespace drevo {
namespace {

// HQX is premultiplied whatever the flag says, PNG only with it, and APNG, which has a codec id of
// its own, not at all.
PictureOptions OptionsFor(AVCodecID codec, bool premultipliesPng, const XMLNodePtr& options) {
  const bool scaleJpeg = Get(options, u"yuvj.sws_scale", false);
  return {
      .labelBt709 = true,
      .toStudioRange = Get(options, u"yuv.convert_jpeg_range", false),
      .scaleJpeg420 = scaleJpeg,
      .scaleJpeg422 = scaleJpeg,
      .premultiply = (codec == AV_CODEC_ID_PNG && premultipliesPng) || codec == AV_CODEC_ID_HQX,
  };
}

/// Interlaced HD is top field first whatever it says, unless it is DV; and an "interlaced" PNG has no fields to order.
bool MayBeBottomFirst(AVCodecID codec, int32_t rows) {
  constexpr int32_t kFewestHdRows = 720;
  if (codec == AV_CODEC_ID_PNG || codec == AV_CODEC_ID_APNG) return false;
  return rows < kFewestHdRows || codec == AV_CODEC_ID_DVVIDEO;
}

VideoFormatDesc DescribeOutput(const VideoFormatDesc& layout, const AVFrame& picture, const MDecoderBase& decoder,
                               double rate) {
  VideoFormatDesc video = {.width = layout.width, .height = RowCount(layout), .rate = rate};
  FillVideoFormatFromFrame(video, picture, decoder.Timing().sampleAspect);
  if (video.scan == kScanBottomFirst && !MayBeBottomFirst(decoder.GetParameters()->codec_id, video.height)) {
    video.scan = kScanTopFirst;
    // The id was found with the old scan, so it has to be inferred again.
    video.formatId = InferVideoFormat(video, /*strict=*/false);
  }
  // These describe the buffer as it was laid out, so they are put back after the format has been
  // inferred from the plain row count.
  video.fourcc = layout.fourcc;
  video.height = layout.height;
  video.rowBytes = layout.rowBytes;
  return video;
}

/// A frame with room for rows of a multiple of four pixels; null when there is none.
ComPtr<IPlatformFrame> CreateFrameFor(const VideoFormatDesc& video) {
  // The product is taken in 64 bits, so that a size beyond 32 bits is refused below and not
  // wrapped. A width of 1918 gets room for 1920.
  const int64_t bytes = int64_t{GetRowBytes(video.fourcc, FFALIGN(video.width, 4))} * RowCount(video);
  IPlatformService* service = GetPlatformFactory();
  ComPtr<IPlatformFrame> frame;
  if (service && bytes > 0 && bytes <= UINT32_MAX) service->CreateFrame(static_cast<uint32_t>(bytes), frame.Put());
  return frame;
}

/// A platform may change the height to one that it knows; square pixels must then stay square.
void SetFrameFormat(IPlatformFrame& frame, const VideoFormatDesc& video) {
  constexpr double kSquareTolerance = 0.0001;
  FormatDescriptor format = {.video = video};
  frame.SetFormat(&format, nullptr);
  // The format is read back to learn which height the platform settled on. If 1088 rows of 1920
  // square pixels became 1080, the aspect is set anew from 1920 by 1080, which is 16:9.
  if (Failed(frame.GetFormat(&format, nullptr)) || format.video.height == video.height) return;
  if (std::abs(GetPixelAspect(video) - 1) > kSquareTolerance) return;
  SetAspect(format.video, ReduceAspect(format.video.width, RowCount(format.video)));
  frame.SetFormat(&format, nullptr);
}

FrameGrid GridOf(const MVideoDecoder& track) { return {.duration = track.GetFrameDuration(), .hasVideo = true}; }

}  // namespace

double MVideoDecoder::GetFrameRate() const {
  if (frameRate_ <= 0) {
    if (const ComPtr<MDecoderBase> decoder = GetDecoder(); decoder && decoder->IsOpen()) {
      OfferFrameRate(decoder->GetFrameRate());
    }
  }
  // Read again, as another thread's offer may have been the one kept. The default is returned but
  // not stored, so a later call can still find the real rate.
  const double rate = frameRate_;
  return rate > 0 ? rate : kDefaultFrameRate;
}

void MVideoDecoder::OfferFrameRate(double rate) const {
  // The exchange succeeds only while the rate is still 0, so the first positive offer wins.
  if (double unknown = 0; rate > 0) frameRate_.compare_exchange_strong(unknown, rate);
}

double MVideoDecoder::GetFrameDuration() const {
  return FrameRateToExactDuration(GetFrameRate(), kSecond / kDefaultFrameRate);
}

int64_t MVideoDecoder::TimeToFrameIndex(Time time) const { return GridOf(*this).TimeToFrameIndex(time); }

Time MVideoDecoder::FrameIndexToTime(int64_t index, bool exact) const {
  if (index < 1) return 0;
  // The quarter keeps the time inside its frame when it is rounded. At 25 frames a second, index
  // 10 gives 4,100,000 units, or 4,000,000 with `exact`.
  const double frames = static_cast<double>(index) + (exact ? 0 : 0.25);
  return RoundToTime(frames * GetFrameDuration());
}

// Expects `pts` and `pkt_duration` to hold the picture's repaired place in 100 ns, as
// VideoTrack::DecodeFrameAt writes them before it asks for the frame.
FrameTimeRecord MVideoDecoder::MakeTimeRecord(const AVFrame& picture, FrameMark mark) const {
  FrameTimeRecord time = {
      .start = picture.pts,
      .stop = av_sat_add64(picture.pts, picture.pkt_duration),
      .timecode = TimecodeAt(picture.pts, GetFrameDuration(), startTimecode_),
      .flags = static_cast<uint32_t>(picture.pict_type) << kFramePictureTypeShift,
  };
  // The index is held to 32 bits, so a far position stops at the limit and does not wrap.
  time.timecode.frameIndex = av_clipl_int32(TimeToFrameIndex(picture.pts));
  if (mark == FrameMark::kDiscontinuity) time.flags |= kFrameDiscontinuity;
  if (mark == FrameMark::kLast) time.flags |= kFrameLast;
  return time;
}

HRESULT MVideoDecoder::MakeOutputFrame(MFrameFFM& decoded, FrameMark mark, ComPtr<IPlatformFrame>& output) {
  // Cleared first and set only at the end, so a failure leaves the caller with no frame.
  output.Reset();
  const ComPtr<MDecoderBase> decoder = GetDecoder();
  if (!decoder || !decoder->IsOpen()) return E_UNEXPECTED;

  const AVFrame& picture = decoded.Av();
  const PictureOptions options = OptionsFor(decoder->GetParameters()->codec_id, premultipliesPng_, GetOptions());
  const VideoFormatDesc layout = PictureConverter::Describe(picture, options);
  ComPtr<IPlatformFrame> frame;
  // Both conditions count: a picture in a platform frame that still needs conversion is converted
  // into a new frame, and `decoded` keeps its own.
  if (decoded.HasPictureHolder() && PictureConverter::CopiesAsIs(picture, options)) {
    // The decoder wrote the picture where it is to be delivered.
    frame = decoded.TakePictureHolder();
  } else {
    frame = CreateFrameFor(layout);
    uint8_t* pixels = nullptr;
    if (!frame || Failed(frame->GetVideo(0, &pixels)) || !pixels) return E_OUTOFMEMORY;
    if (const HRESULT result = converter_.Convert(picture, options, pixels, layout.rowBytes); Failed(result))
      return result;
  }

  const FrameTimeRecord time = MakeTimeRecord(picture, mark);
  frame->SetTime(&time);
  SetFrameFormat(*frame, DescribeOutput(layout, picture, *decoder, GetFrameRate()));
  output = std::move(frame);
  return S_OK;
}

}  // namespace drevo
