// What containers are known to leave out or get wrong, and that a decoder or a seek needs.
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

/// Of ADPCM in a WAV file, the samples of each block, which its fmt chunk states with the bytes of a block; 0 for any
/// other stream. Every block after the data chunk's start holds that many.
int WavBlockSamples(const AVFormatContext& input, const AVStream& stream);
/// FFmpeg seeks in a WAV file by the byte rate that its header states, which for ADPCM need not be that of its blocks
/// (FFmpeg's own encoders state 128 kbit/s for blocks of about 390): gives each stream of ADPCM in a WAV file the bit
/// rate of its blocks, so that a seek lands near the block asked for. Only while no other thread reads the input.
void CorrectWavBlockRates(AVFormatContext& input);

}  // namespace drevo
