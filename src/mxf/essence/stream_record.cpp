/*
 * Creates an FFmpeg stream for a container and copies its timing, picture and sound parameters
 * there. The time base is the inverse of the edit rate, so packets stamped with a position in edit
 * units need no conversion.
 */
#include "mxf/essence/stream_record.h"

#include "media/ffmpeg/time_base.h"

namespace drevo::mxf {

HRESULT AddStream(const CDataContainer& container, AVFormatContextFFM& holder) {
  AVStream* stream = avformat_new_stream(holder.Get(), nullptr);
  if (!stream) return E_OUTOFMEMORY;
  const Rational rate = container.GetEditRate();
  // Sound has no frames; its packets are stamped in edit units all the same.
  const AVRational unit = {static_cast<int>(rate.denominator), static_cast<int>(rate.numerator)};
  // At an edit rate of 25/1 the unit is 1/25, and its inverse gives the frame rate of 25/1 again.
  if (container.GetTrackKind() != AVMEDIA_TYPE_AUDIO) stream->r_frame_rate = stream->avg_frame_rate = av_inv_q(unit);
  stream->time_base = unit;
  stream->duration = container.GetShownDuration();
  holder.SetCodecTiming(*stream, {stream->time_base});

  const EssenceFormat& format = container.GetFormat();
  AVCodecParameters& codec = *stream->codecpar;
  codec.codec_type = container.GetTrackKind();
  codec.codec_id = format.codec;
  codec.bit_rate = format.bitRate;
  codec.profile = format.profile;
  codec.level = format.level;
  codec.video_delay = format.reorders ? 1 : 0;
  codec.width = static_cast<int>(format.width);
  codec.height = static_cast<int>(format.height);
  if (format.width > 0 && format.height > 0 && format.displayAspect.IsRate()) {
    // The shape of a pixel is the display aspect times height over width: 720 by 576 at 16:9 gives
    // 9216:6480, or 64:45. The products are taken in 64 bits.
    codec.sample_aspect_ratio = ReduceRatio(int64_t{format.height} * format.displayAspect.numerator,
                                            int64_t{format.width} * format.displayAspect.denominator);
    stream->sample_aspect_ratio = codec.sample_aspect_ratio;
  }
  codec.sample_rate = static_cast<int>(format.sound.sampleRate);
  codec.ch_layout.nb_channels = static_cast<int>(format.sound.channels);
  codec.bits_per_coded_sample = static_cast<int>(8 * format.sound.SampleBytes());
  if (codec.codec_type == AVMEDIA_TYPE_AUDIO && codec.bit_rate == 0) {
    // Used only when the description gave no rate: 48000 Hz, two channels and 24 bits make 2304000
    // bits a second.
    codec.bit_rate = int64_t{codec.sample_rate} * codec.ch_layout.nb_channels * codec.bits_per_coded_sample;
  }
  return SetExtradata(codec, format.extradata);
}

}  // namespace drevo::mxf
