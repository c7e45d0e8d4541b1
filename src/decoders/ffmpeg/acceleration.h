// Lets FFmpeg's own decoders work on the graphics adapter, through VA-API.
#pragma once

#include <mutex>
#include <string>

#include "drevo/result.h"
#include "media/ffmpeg/owners.h"

namespace drevo {

/// The device and the surface pool of one codec context, which it must outlive. Whatever the adapter cannot decode is
/// decoded in software on the same context.
class DXVA2Context {
 public:
  /// For a context that is about to be opened.
  void Attach(AVCodecContext& context);

  static bool IsOnAdapter(const AVFrame& picture) { return picture.format == AV_PIX_FMT_VAAPI; }
  /// A copy in system memory of a picture that is on the adapter; null when it cannot be read.
  static AVFramePtr Download(const AVFrame& picture);

  /// The mode and surface format in use, such as "DXVA2_ModeH264_E(NV12)", when they are new since the last call;
  /// else empty.
  std::string TakeDescription();

 private:
  /// What a pool is made for.
  struct PoolKey {
    int width = 0;
    int height = 0;
    int profile = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool operator==(const PoolKey&) const = default;
  };

  /// Called on FFmpeg's threads.
  static AVPixelFormat GetFormat(AVCodecContext* context, const AVPixelFormat* offered);
  HRESULT InitDecoder(AVCodecContext& context);
  bool CreatePool(const AVCodecContext& context);

  std::mutex lock_;
  AVBufferPtr device_;
  AVBufferPtr pool_;
  PoolKey key_;
  std::string description_;
};

}  // namespace drevo
