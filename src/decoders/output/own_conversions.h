// The pixel formats that we pack ourselves, in one pass over memory and without FFmpeg's scaler.
#pragma once

#include "media/ffmpeg/api.h"
#include "primitives/types.h"

namespace drevo {

/// Some rows of a picture, or of one of its fields, and where they go.
struct Slice {
  const uint8_t* planes[3] = {};
  int32_t steps[3] = {};
  uint8_t* out = nullptr;
  int32_t outStep = 0;
  ImageSize size;
};

struct OwnConversion {
  AVPixelFormat source;
  uint32_t fourcc;
  /// The pixels that share a chroma sample. A slice's size is a multiple of it.
  ImageSize cell;
  void (*convert)(const Slice&);
  /// Whether `convert` goes over its rows more than once, and so had better be given few at a time.
  bool revisitsRows = false;
  /// Full-range luma times this, over 256, plus 16 is studio range; 0 when the range is never changed.
  uint8_t studioGain = 0;
};

/// Null when there is none. With `hdyc`, the one that gives "HDYC" is preferred where there is a choice.
const OwnConversion* FindOwnConversion(AVPixelFormat source, bool hdyc);

}  // namespace drevo
