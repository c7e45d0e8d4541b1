/*
 * Holds a decoded picture, sound block or subtitle, allocates pictures into it, and screens colour
 * values. `AllocPicture` keeps the present buffers if they match and are not shared; otherwise it
 * resets the frame, sets the geometry, presets wider line sizes where asked and only then
 * allocates. Resetting also drops the subtitle and the platform frame. The colour functions read
 * five fields from a frame or a stream, replacing numbers that FFmpeg cannot name, and write them
 * back into a frame.
 */
#include "media/ffmpeg/decoded_frame.h"

#include <cstring>

#include "media/ffmpeg/format_mapping.h"
#include "media/ffmpeg/time_base.h"
#include "media/format/video_format.h"

namespace drevo {
namespace {

/// FFmpeg keeps line sizes that are set before it allocates. The chroma rows grow with the luma rows.
void PresetLineSizes(AVFrame& frame, int rowBytes) {
  int natural[4] = {};
  av_image_fill_linesizes(natural, static_cast<AVPixelFormat>(frame.format), frame.width);
  // A format without line sizes leaves zero here, which would be the divisor below.
  if (natural[0] < 1 || rowBytes < natural[0]) return;
  for (size_t plane = 0; plane < std::size(natural); ++plane) {
    // Width 1920 in yuv420p with `rowBytes` 2048: 1920, 960, 960 become 2048, 1024, 1024.
    frame.linesize[plane] = static_cast<int>(av_rescale_rnd(natural[plane], rowBytes, natural[0], AV_ROUND_UP));
  }
}

void Describe(AVFrame& frame, const VideoFormatDesc& video) {
  frame.interlaced_frame = video.scan == kScanTopFirst || video.scan == kScanBottomFirst;
  frame.top_field_first = video.scan == kScanTopFirst;
  // The pixel aspect follows from the picture aspect: 16:9 at 720 by 576 gives 9216:6480, which is
  // 64:45.
  frame.sample_aspect_ratio = ReduceRatio(int64_t{video.aspectX} * frame.height, int64_t{video.aspectY} * frame.width);
  if (video.fourcc == kFourccHDYC) {
    frame.color_primaries = AVCOL_PRI_BT709;
    frame.color_trc = AVCOL_TRC_BT709;
  }
}

/// The value of an enumerated field, read as the number it holds, or `unspecified` where FFmpeg has no name for it.
template <class Enum>
Enum Named(const Enum& field, int count, const char* (*name)(Enum), Enum unspecified) {
  static_assert(sizeof(Enum) == sizeof(int));
  int number = 0;
  // Copying the bytes avoids loading a value outside the enumeration; the cast back happens only
  // once the range is checked.
  std::memcpy(&number, &field, sizeof number);
  if (number < 0 || number >= count || !name(static_cast<Enum>(number))) return unspecified;
  return static_cast<Enum>(number);
}

// The fields come by reference, because passing them by value would already load them.
ColourFields NameAll(const AVColorPrimaries& primaries, const AVColorTransferCharacteristic& transfer,
                     const AVColorSpace& matrix, const AVColorRange& range, const AVChromaLocation& location) {
  return {.primaries = Named(primaries, AVCOL_PRI_NB, av_color_primaries_name, AVCOL_PRI_UNSPECIFIED),
          .transfer = Named(transfer, AVCOL_TRC_NB, av_color_transfer_name, AVCOL_TRC_UNSPECIFIED),
          .matrix = Named(matrix, AVCOL_SPC_NB, av_color_space_name, AVCOL_SPC_UNSPECIFIED),
          .range = Named(range, AVCOL_RANGE_NB, av_color_range_name, AVCOL_RANGE_UNSPECIFIED),
          .chromaLocation = Named(location, AVCHROMA_LOC_NB, av_chroma_location_name, AVCHROMA_LOC_UNSPECIFIED)};
}

}  // namespace

ColourFields NamedColourFields(const AVFrame& picture) {
  return NameAll(picture.color_primaries, picture.color_trc, picture.colorspace, picture.color_range,
                 picture.chroma_location);
}

ColourFields NamedColourFields(const AVCodecParameters& stream) {
  return NameAll(stream.color_primaries, stream.color_trc, stream.color_space, stream.color_range,
                 stream.chroma_location);
}

void SetColourFields(AVFrame& picture, const ColourFields& colour) {
  picture.color_primaries = colour.primaries;
  picture.color_trc = colour.transfer;
  picture.colorspace = colour.matrix;
  picture.color_range = colour.range;
  picture.chroma_location = colour.chromaLocation;
}

ComPtr<MFrameFFM> MFrameFFM::Create(AVFramePtr frame) { return MakeCounted<MFrameFFM>(std::move(frame)); }

void MFrameFFM::SetSubtitle(AVSubtitle& subtitle) {
  FreeSubtitle();
  subtitle_ = std::exchange(subtitle, {});
}

HRESULT MFrameFFM::AllocPicture(const VideoFormatDesc& video, int pixelFormat) {
  if (pixelFormat < 0) pixelFormat = FourccToPixelFormat(video.fourcc);
  if (pixelFormat < 0 || pixelFormat >= AV_PIX_FMT_NB || video.width < 1 || video.height == 0) {
    return kErrUnsupportedFormat;
  }

  AVFrame& frame = Av();
  const int rows = RowCount(video);
  // Line sizes are not compared, so a kept picture may have others than `rowBytes` asks for; read
  // them from the frame.
  const bool fits = frame.format == pixelFormat && frame.width == video.width && frame.height == rows;
  // A frame without buffers also counts as not writable, so the first call allocates.
  if (!fits || !av_frame_is_writable(&frame)) {
    Reset();
    frame.format = pixelFormat;
    frame.width = video.width;
    frame.height = rows;
    // This must follow `Reset`, which clears the line sizes, and precede the allocation.
    if (video.rowBytes > GetRowBytes(video.fourcc, video.width)) PresetLineSizes(frame, video.rowBytes);
    if (av_frame_get_buffer(&frame, 0) < 0) return E_OUTOFMEMORY;
  }
  Describe(frame, video);
  return S_OK;
}

void MFrameFFM::Reset() {
  // The planes may lie in the held platform frame, so they are let go first.
  av_frame_unref(frame_.get());
  pictureHolder_.Reset();
  FreeSubtitle();
}

void MFrameFFM::FreeSubtitle() {
  if (subtitle_) avsubtitle_free(&*subtitle_);
  subtitle_.reset();
}

}  // namespace drevo
