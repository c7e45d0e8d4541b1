// Where a decoded picture shows, by its own stamp: one rule for the decoders of both modes.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

namespace drevo {

/// A picture's stamp, in its stream's time base; AV_NOPTS_VALUE for none. FFmpeg's guess gives up on the pictures' own
/// stamps for good once one has gone backwards, as one does where damage made the decoder hold a picture back, and
/// every picture after that would take the decoding stamp of another. So the guess stands only for a picture that
/// brought no stamp of its own.
inline int64_t PictureStampOf(const AVFrame& picture) {
  return picture.pts != AV_NOPTS_VALUE ? picture.pts : picture.best_effort_timestamp;
}

}  // namespace drevo
