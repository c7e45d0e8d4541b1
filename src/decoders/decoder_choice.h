// Which decoder serves a codec: the special ones that the options switch on, in order of preference, then FFmpeg.
#pragma once

#include <functional>

#include "decoders/decoder_base.h"

namespace drevo {

struct ChosenDecoder {
  ComPtr<MDecoderBase> decoder;  ///< Never null: when none opened, the last tried, which is closed.
  HRESULT result = S_OK;         ///< Of its open.
};

/// The first decoder for `codec` on which `open` succeeds, or the one on which it found no memory.
ChosenDecoder ChooseDecoder(AVCodecID codec, const XMLNodePtr& options,
                            const std::function<HRESULT(MDecoderBase&)>& open);

}  // namespace drevo
