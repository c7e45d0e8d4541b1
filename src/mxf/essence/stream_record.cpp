#include "mxf/essence/stream_record.h"

#include "media/ffmpeg/time_base.h"

namespace drevo::mxf {

HRESULT AddStream(const CDataContainer& container, AVFormatContextFFM& holder) {
  AVStream* stream = avformat_new_stream(holder.Get(), nullptr);
  if (!stream) return E_OUTOFMEMORY;
  const Rational rate = container.GetEditRate();
  stream->r_frame_rate = {static_cast<int>(rate.numerator), static_cast<int>(rate.denominator)};
  stream->avg_frame_rate = stream->r_frame_rate;
  stream->time_base = av_inv_q(stream->r_frame_rate);
  stream->duration = container.GetDuration();
  holder.SetCodecTiming(*stream, {stream->time_base});

  const EssenceFormat& format = container.GetFormat();
  AVCodecParameters& codec = *stream->codecpar;
  codec.codec_type = container.GetTrackKind();
  codec.codec_id = format.codec;
  codec.bit_rate = format.bitRate;
  codec.width = static_cast<int>(format.width);
  codec.height = static_cast<int>(format.height);
  if (format.width > 0 && format.height > 0 && format.displayAspect.IsRate()) {
    codec.sample_aspect_ratio = ReduceRatio(int64_t{format.height} * format.displayAspect.numerator,
                                            int64_t{format.width} * format.displayAspect.denominator);
    stream->sample_aspect_ratio = codec.sample_aspect_ratio;
  }
  codec.sample_rate = static_cast<int>(format.sound.sampleRate);
  codec.ch_layout.nb_channels = static_cast<int>(format.sound.channels);
  codec.bits_per_coded_sample = static_cast<int>(8 * format.sound.SampleBytes());
  return SetExtradata(codec, format.extradata);
}

}  // namespace drevo::mxf
