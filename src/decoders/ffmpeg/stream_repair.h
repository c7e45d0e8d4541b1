// Two things that containers are known to leave out or get wrong, and that a decoder needs.
#pragma once

#include "drevo/result.h"
#include "media/ffmpeg/api.h"

namespace drevo {

/// AVC-Intra is stored without parameter sets, because each class has fixed ones. Gives H.264 that has no extradata
/// those of its width and scan. S_FALSE for any other stream.
HRESULT SetAVCIntraExtradata(AVCodecParameters& parameters);

/// GXF stamps count fields, but some files state a clock twice as fast. Corrects such a stream's time base and, to
/// match, the input's duration, and answers true; any other stream stays as it is. Only while no other thread reads the
/// input.
bool CorrectGxfTimeBase(AVFormatContext& input, AVStream& stream);
/// The same for every stream of the input.
void CorrectGxfTimeBases(AVFormatContext& input);
/// The time base that the correction gives the stream; its own for any other.
AVRational CorrectedGxfTimeBase(const AVFormatContext& input, const AVStream& stream);

}  // namespace drevo
