#include "reader/tracks/audio_decoder.h"

#include "media/audio/sample_conversion.h"
#include "media/ffmpeg/format_mapping.h"

namespace drevo {
namespace {

void WidenUnsigned8(const uint8_t* in, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = 0;
    out[2 * i + 1] = in[i] ^ 0x80;
  }
}

bool HoldsDoubles(const AVFrame& frame) {
  return frame.format == AV_SAMPLE_FMT_DBL || frame.format == AV_SAMPLE_FMT_DBLP;
}

/// The format that the frame's samples are kept in: doubles as floats, which no sound needs more than.
AudioFormatDesc KeptFormat(const AVFrame& frame) {
  return {frame.ch_layout.nb_channels, frame.sample_rate,
          HoldsDoubles(frame) ? kFloatSamples : SampleFormatBits(frame.format)};
}

/// The samples as an interleaved block of `format`: the frame's own, or one made in `scratch`.
const uint8_t* InterleavedBlock(const AVFrame& frame, const AudioFormatDesc& format, std::vector<uint8_t>& scratch) {
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format));
  if (!planar && frame.format != AV_SAMPLE_FMT_U8 && !HoldsDoubles(frame)) return frame.data[0];

  scratch.resize(AudioSamplesToBytes(format, frame.nb_samples));
  if (HoldsDoubles(frame)) {
    InterleaveDoublesAsFloats(frame.extended_data, planar, format.channels, frame.nb_samples,
                              reinterpret_cast<float*>(scratch.data()));
  } else if (planar) {
    const auto interleave = format.bitsPerSample == 16 ? InterleaveSamples16 : InterleaveSamples32;
    interleave(frame.extended_data, format.channels, frame.nb_samples, scratch.data());
  } else {
    WidenUnsigned8(frame.data[0], scratch.size() / 2, scratch.data());
  }
  return scratch.data();
}

}  // namespace

Time MAudioDecoder::GetBufferStartTime() const {
  const auto lock = Lock();
  return bufferStart_;
}

void MAudioDecoder::SetBufferStartTime(Time time) {
  const auto lock = Lock();
  bufferStart_ = time;
}

Time MAudioDecoder::GetBufferedEndTime() const {
  const auto lock = Lock();
  return bufferStart_ == kNoTime ? kNoTime : av_sat_add64(bufferStart_, buffer_.GetDuration());
}

Time MAudioDecoder::SetTimeOffset(Time offset) {
  const auto lock = Lock();
  const Time shift = av_sat_sub64(offset, timeOffset_.exchange(offset));
  if (bufferStart_ != kNoTime) bufferStart_ = av_sat_add64(bufferStart_, shift);

  const ComPtr<MDecoderBase> decoder = GetDecoder();
  if (!decoder) return offset;
  const Time userValue = av_sat_add64(decoder->GetUserValue(), shift);
  decoder->SetUserValue(userValue);
  return userValue;
}

HRESULT MAudioDecoder::StoreDecodedAudio(const MFrameFFM& decoded) {
  const AVFrame& frame = decoded.Av();
  const AudioFormatDesc format = KeptFormat(frame);
  if (frame.nb_samples < 1 || format.channels < 1 || format.sampleRate < 1) return E_INVALIDARG;

  const auto lock = Lock();
  if (bufferStart_ == kNoTime) bufferStart_ = frame.pts;
  if (!IsUsableAudioFormat(format)) return E_INVALIDARG;
  const uint8_t* block = InterleavedBlock(frame, format, interleaved_);
  return buffer_.AppendSamples(format, block, AudioSamplesToBytes(format, frame.nb_samples));
}

int64_t MAudioDecoder::SyncToTime(Time time, std::optional<int32_t> consumed) {
  constexpr int64_t kLongestBridge = 999'999;
  const auto lock = Lock();
  if (bufferStart_ == kNoTime) return 0;

  const Time lead = av_sat_sub64(bufferStart_, time);
  const int64_t samples = AudioTimeToSamples(buffer_.GetFormat(), lead);
  if (samples == 0) return 0;

  if (consumed) {
    buffer_.RemoveFromStart(*consumed);
  } else if (samples > 0 && samples <= kLongestBridge) {
    buffer_.InsertSilence(static_cast<int32_t>(samples));
  } else if (samples < 0 && samples >= -kLongestBridge) {
    buffer_.RemoveFromStart(static_cast<int32_t>(-samples));
  }
  bufferStart_ = time;
  return samples;
}

std::optional<BufferedAudio> MAudioDecoder::TakeBufferedAudio(const FrameTimeRecord& request) {
  const auto lock = Lock();
  if (!buffer_.IsValid() || bufferStart_ == kNoTime) return std::nullopt;
  SyncToTime(request.start);

  // Even a buffer that reaches the stop may be a sample short of a block that carries a rounding rest.
  const Time readable = av_sat_add64(av_sat_sub64(request.stop, bufferStart_), kMillisecond);
  if (Failed(buffer_.ZeroPadTo(av_clipl_int32(AudioTimeToSamples(buffer_.GetFormat(), readable))))) return std::nullopt;
  return BufferedAudio{buffer_.GetFormat(), buffer_.GetChannelPointers(), buffer_.GetSampleCount()};
}

}  // namespace drevo
