/*
 * Reads the painted number, the brightness, the raw picture and the sound out of a frame, all from
 * the FrameInfo that `GetInfo` fills. `ViewOf` turns the pixel format into a start and two
 * strides, which `PaintedNumber` and `LumaOf` follow, while `PictureOf` and `AudioOf` copy the
 * bytes as they are stored.
 */
#include "support/frame_probe.h"

#include <cstdlib>

namespace drevo::test {
namespace {

/// Its `topLeft` is null for a layout that has no byte of brightness.
LumaView ViewOf(const FrameInfo& info) {
  const VideoFormatDesc& format = info.videoFormat;
  LumaView view{info.video, format.width, std::abs(format.height), format.rowBytes, 2};
  if (!info.video) return view;
  switch (format.fourcc) {
    case kFourccYUY2:
    case kFourccYVYU: break;
    case kFourccUYVY:
    case kFourccHDYC: view.topLeft += 1; break;
    case kFourccRGB24:
    case kFourccRGB32:
    case kFourccARGB32:
      view.pixelBytes = format.fourcc == kFourccRGB24 ? 3 : 4;
      // RGB with a positive height is stored bottom row first. For 4 rows of 100 bytes the top row
      // starts at 300, and the stride becomes -100. The added 1 picks the second byte of each
      // pixel, a colour channel.
      view.topLeft += 1 + (format.height > 0 ? (view.height - 1) * view.rowBytes : 0);
      if (format.height > 0) view.rowBytes = -view.rowBytes;
      break;
    default: view.topLeft = nullptr;
  }
  return view;
}

}  // namespace

FrameInfo InfoOf(IPlatformFrame& frame) {
  FrameInfo info;
  frame.GetInfo(&info);
  return info;
}

int PaintedNumber(IPlatformFrame* frame) {
  const LumaView view = frame ? ViewOf(InfoOf(*frame)) : LumaView();
  return view.topLeft ? ReadFrameNumber(view) : kNoFrameNumber;
}

Bytes LumaOf(IPlatformFrame& frame) {
  const LumaView view = ViewOf(InfoOf(frame));
  if (!view.topLeft) return {};
  Bytes luma(static_cast<size_t>(view.width) * view.height);
  uint8_t* out = luma.data();
  for (int y = 0; y < view.height; ++y) {
    for (int x = 0; x < view.width; ++x) *out++ = view.topLeft[y * view.rowBytes + x * view.pixelBytes];
  }
  return luma;
}

Bytes PictureOf(IPlatformFrame& frame) {
  const FrameInfo info = InfoOf(frame);
  // Rows keep their stored order and any padding.
  return {info.video, info.video + static_cast<size_t>(info.videoFormat.rowBytes) * std::abs(info.videoFormat.height)};
}

Bytes AudioOf(IPlatformFrame& frame) {
  const FrameInfo info = InfoOf(frame);
  return {info.audio, info.audio + info.audioBytes};
}

}  // namespace drevo::test
