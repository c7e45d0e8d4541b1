// The holder of a subtitle track.
#pragma once

#include "reader/tracks/caption_state.h"
#include "reader/tracks/decoder_wrapper.h"

namespace drevo {

class MSubtitleDecoder final : public MDecoderWrapper {
 public:
  static ComPtr<MSubtitleDecoder> Create() { return MakeCounted<MSubtitleDecoder>(); }

 private:
  CaptionState captionState_;
};

}  // namespace drevo
