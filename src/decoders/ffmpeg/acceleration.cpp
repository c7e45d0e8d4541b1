/*
 * Lets FFmpeg decode into VA-API surfaces and brings the pictures back to system memory. FFmpeg
 * calls GetFormat, which tries to give the codec context a surface pool and otherwise falls back
 * to a software format. The device is opened on first need and kept. The pool is reused until the
 * picture's size, profile or format changes, and a lock guards these steps and the description.
 */
#include "decoders/ffmpeg/acceleration.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
}

#include <algorithm>

#include "decoders/hardware/decoder_modes.h"
#include "decoders/hardware/va_display.h"
#include "platform/com/errors.h"
#include "platform/text/format.h"

namespace drevo {
namespace {

struct DXVA2Mode {
  GUID mode;
  AVCodecID codec;
  const char* name;
};

/// In order of preference.
constexpr DXVA2Mode DXVA2ModeTable[] = {
    {kModeMpeg2, AV_CODEC_ID_MPEG2VIDEO, "DXVA2_ModeMPEG2_VLD"},
    {kModeMpeg2And1, AV_CODEC_ID_MPEG2VIDEO, "DXVA2_ModeMPEG2and1_VLD"},
    {kModeH264F, AV_CODEC_ID_H264, "DXVA2_ModeH264_F"},
    {kModeH264E, AV_CODEC_ID_H264, "DXVA2_ModeH264_E"},
    {kModeH264Intel, AV_CODEC_ID_H264, "DXVADDI_Intel_ModeH264_E"},
    {kModeVc1D2010, AV_CODEC_ID_VC1, "DXVA2_ModeVC1_D2010"},
    {kModeVc1D2010, AV_CODEC_ID_WMV3, "DXVA2_ModeVC1_D2010"},
    {kModeVc1D, AV_CODEC_ID_VC1, "DXVA2_ModeVC1_D"},
    {kModeVc1D, AV_CODEC_ID_WMV3, "DXVA2_ModeVC1_D"},
    {kModeHevcMain, AV_CODEC_ID_HEVC, "DXVA2_ModeHEVC_VLD_Main"},
    {kModeHevcMain10, AV_CODEC_ID_HEVC, "DXVA2_ModeHEVC_VLD_Main10"},
    {kModeVp9Profile0, AV_CODEC_ID_VP9, "DXVA2_ModeVP9_VLD_Profile0"},
};

bool IsProfileServed(const AVCodecContext& context) {
  switch (context.codec_id) {
    // The constrained bit is masked off before comparing: Constrained Baseline is 66 + 512 = 578
    // and would otherwise exceed High, which is 100. High 10, at 110, is refused.
    case AV_CODEC_ID_H264: return (context.profile & ~FF_PROFILE_H264_CONSTRAINED) <= FF_PROFILE_H264_HIGH;
    case AV_CODEC_ID_HEVC: return context.profile == FF_PROFILE_HEVC_MAIN || context.profile == FF_PROFILE_HEVC_MAIN_10;
    default: return true;
  }
}

// Used for both width and height. A coded height of 1080 becomes 1088 with 16 or 32, but 1152 with
// 128.
int SurfaceAlignment(AVCodecID codec) {
  if (codec == AV_CODEC_ID_HEVC) return 128;
  return codec == AV_CODEC_ID_MPEG2VIDEO ? 32 : 16;
}

int MostReferences(AVCodecID codec) {
  if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC) return 16;
  return codec == AV_CODEC_ID_VP9 ? 8 : 2;
}

// Frame threads hold pictures of their own, so they are added on top. H.264 with 8 frame threads
// gets 4 + 16 + 8 = 28 surfaces, and 20 without frame threading.
int SurfaceCount(const AVCodecContext& context) {
  constexpr int kWorkSurfaces = 4;
  const int inFlight = context.active_thread_type & FF_THREAD_FRAME ? context.thread_count : 0;
  return kWorkSurfaces + MostReferences(context.codec_id) + inFlight;
}

AVHWDeviceContext& DeviceOf(const AVBufferPtr& device) { return *reinterpret_cast<AVHWDeviceContext*>(device->data); }
// The opaque pointer is the heap-allocated owner that DXVA2CreateDevice stored, not the display
// itself.
VaDisplayPtr* DisplayOf(const AVHWDeviceContext& device) { return static_cast<VaDisplayPtr*>(device.user_opaque); }

/// The device keeps its display for as long as any surface keeps the device. Null without an adapter.
AVBufferPtr DXVA2CreateDevice() {
  auto display = std::make_unique<VaDisplayPtr>(VaDisplay::Open());
  AVBufferPtr buffer(*display ? av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_VAAPI) : nullptr);
  if (!buffer) return nullptr;

  AVHWDeviceContext& device = DeviceOf(buffer);
  static_cast<AVVAAPIDeviceContext*>(device.hwctx)->display = (*display)->Get();
  // The device now owns the pointer, and its free callback deletes it. Both are set before the
  // initialisation, because a failure there drops the buffer, which runs the callback.
  device.user_opaque = display.release();
  device.free = [](AVHWDeviceContext* ending) { std::default_delete<VaDisplayPtr>()(DisplayOf(*ending)); };
  return av_hwdevice_ctx_init(buffer.get()) >= 0 ? std::move(buffer) : nullptr;
}

bool IsHardwareFormat(AVPixelFormat format) { return av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_HWACCEL; }

}  // namespace

void DXVA2Context::Attach(AVCodecContext& context) {
  // FFmpeg hands the context back to the static callback, which finds this object through
  // `opaque`. The object must therefore stay in place while the context can still call it.
  context.opaque = this;
  context.get_format = GetFormat;
}

AVPixelFormat DXVA2Context::GetFormat(AVCodecContext* context, const AVPixelFormat* offered) {
  auto& self = *static_cast<DXVA2Context*>(context->opaque);
  for (const AVPixelFormat* format = offered; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == AV_PIX_FMT_VAAPI && Succeeded(Guarded([&] { return self.InitDecoder(*context); }))) return *format;
  }
  while (*offered != AV_PIX_FMT_NONE && IsHardwareFormat(*offered)) ++offered;
  // The first software format in the offered order, or AV_PIX_FMT_NONE if there is none. Hardware
  // formats are passed over since no device was set up for them.
  return *offered;
}

HRESULT DXVA2Context::InitDecoder(AVCodecContext& context) {
  const std::scoped_lock lock(lock_);
  const PoolKey key = {context.coded_width, context.coded_height, context.profile, context.sw_pix_fmt};
  if (!pool_ || key != key_) {
    // Dropping the old pool first means that a failure leaves none behind, so the next call tries
    // again even with an equal key. Frames still out keep the old pool's memory through their own
    // references.
    pool_.reset();
    key_ = key;
    if (!IsProfileServed(context) || !CreatePool(context)) return E_FAIL;
  }
  // The codec context owns a reference of its own, so the one it may still hold from an earlier
  // call is released first.
  av_buffer_unref(&context.hw_frames_ctx);
  context.hw_frames_ctx = av_buffer_ref(pool_.get());
  return context.hw_frames_ctx ? S_OK : E_OUTOFMEMORY;
}

bool DXVA2Context::CreatePool(const AVCodecContext& context) {
  if (!device_) device_ = DXVA2CreateDevice();
  if (!device_) return false;

  const bool tenBits = context.sw_pix_fmt == AV_PIX_FMT_YUV420P10;
  const VaDisplay& display = **DisplayOf(DeviceOf(device_));
  // Table order decides: the first row wins whose codec matches and whose mode the display
  // supports for this bit depth.
  const auto* mode = std::ranges::find_if(DXVA2ModeTable, [&](const DXVA2Mode& row) {
    return row.codec == context.codec_id && display.FindProfile(row.mode, tenBits ? kSurfaceP010 : kFourccNV12);
  });
  if (mode == std::end(DXVA2ModeTable)) return false;

  AVBufferPtr pool = OwnAllocated(av_hwframe_ctx_alloc(device_.get()));
  auto& frames = *reinterpret_cast<AVHWFramesContext*>(pool->data);
  frames.format = AV_PIX_FMT_VAAPI;
  frames.sw_format = tenBits ? AV_PIX_FMT_P010 : AV_PIX_FMT_NV12;
  frames.width = FFALIGN(context.coded_width, SurfaceAlignment(context.codec_id));
  frames.height = FFALIGN(context.coded_height, SurfaceAlignment(context.codec_id));
  frames.initial_pool_size = SurfaceCount(context);
  if (av_hwframe_ctx_init(pool.get()) < 0) return false;

  description_ = Format("%s(%s)", mode->name, tenBits ? "P010" : "NV12");
  // Stored only after initialisation, so `pool_` is either null or ready for use.
  pool_ = std::move(pool);
  return true;
}

AVFramePtr DXVA2Context::Download(const AVFrame& picture) {
  AVFramePtr copy = MakeAVFrame();
  // The transfer copies pixels alone. The cropping below reads its edges from the copied
  // properties, so they have to be in place first.
  if (av_hwframe_transfer_data(copy.get(), &picture, 0) < 0 || av_frame_copy_props(copy.get(), &picture) < 0) {
    return nullptr;
  }
  // FFmpeg cannot cut the left and top edge off a surface.
  return av_frame_apply_cropping(copy.get(), AV_FRAME_CROP_UNALIGNED) >= 0 ? std::move(copy) : nullptr;
}

// Hands a description out once; later calls return an empty string until another pool is created.
std::string DXVA2Context::TakeDescription() {
  const std::scoped_lock lock(lock_);
  return std::exchange(description_, {});
}

}  // namespace drevo
