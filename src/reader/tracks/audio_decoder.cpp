/*
 * Turns decoded FFmpeg frames into one continuous run of samples and keeps that run aligned with
 * the time line. StoreDecodedAudio converts a frame to a packed layout and appends it;
 * TakeBufferedAudio first aligns the front through SyncToTime, then pads the end. Two positions
 * describe the front: a time, and a sample index derived from it whenever the buffer is placed and
 * afterwards moved only by whole sample counts. Samples dropped from the front pass through
 * KeepLead, so that the sound just before the buffer stays available. The public methods nest
 * under one recursive lock.
 */
#include "reader/tracks/audio_decoder.h"

#include <algorithm>
#include <cstring>

#include "media/audio/sample_conversion.h"
#include "media/audio/sound_margin.h"
#include "media/ffmpeg/format_mapping.h"

namespace drevo {
namespace {

// Turns unsigned 8-bit samples into signed 16-bit ones, low byte first. Flipping the top bit moves
// the midpoint to zero: 0x80 becomes 0x0000, 0xFF becomes 0x7F00 and 0x00 becomes 0x8000.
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
  // Packed samples that need no conversion are passed on without a copy, so the result may point
  // into the frame and is good only as long as the frame is.
  if (!planar && frame.format != AV_SAMPLE_FMT_U8 && !HoldsDoubles(frame)) return frame.data[0];

  scratch.resize(AudioSamplesToBytes(format, frame.nb_samples));
  if (HoldsDoubles(frame)) {
    InterleaveDoublesAsFloats(frame.extended_data, planar, format.channels, frame.nb_samples,
                              reinterpret_cast<float*>(scratch.data()));
  } else if (planar) {
    const auto interleave = format.bitsPerSample == 16 ? InterleaveSamples16 : InterleaveSamples32;
    interleave(frame.extended_data, format.channels, frame.nb_samples, scratch.data());
  } else {
    // Half the bytes of the output is the number of input samples over all channels, since each
    // grows from one byte to two.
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
  PlaceFirstSample();
  // Without a start time nothing is known to precede the next sound; clearing the format makes the
  // next Lead call begin with silence.
  if (time == kNoTime) leadFormat_ = {};
}

void MAudioDecoder::PlaceFirstSample() {
  const int32_t rate = buffer_.GetFormat().sampleRate;
  firstSample_.reset();
  // Rounds to the nearest sample: a start of half a second at 48000 Hz gives sample 24000. Without
  // a rate the index stays unset until a stored frame brings one.
  if (bufferStart_ != kNoTime && rate > 0) firstSample_ = av_rescale(bufferStart_, rate, kSecond);
}

std::optional<int64_t> MAudioDecoder::FirstSample() const {
  const auto lock = Lock();
  return firstSample_;
}

uint8_t* const* MAudioDecoder::Lead() {
  const auto lock = Lock();
  const AudioFormatDesc format = buffer_.GetFormat();
  // A mismatch means that the planes were never made, were invalidated, or belong to another
  // layout; they are then made anew as silence instead of being reinterpreted.
  if (!AudioPropsEqual(format, leadFormat_) || lead_.GetChannelCount() != format.channels) {
    leadFormat_ = format;
    // Planes that could not be had leave none, whose pointers would be null: the next call tries again.
    if (Failed(lead_.Reset(PlaneSampleBytes(format) * kSoundMarginSamples, format.channels, /*zero=*/true))) {
      leadFormat_ = {};
      return nullptr;
    }
  }
  return lead_.GetChannelPointers();
}

// Must run before the samples are removed, as it copies them from the buffer, and under the
// caller's lock. Were the margin 100 samples, a count of 30 would keep the lead's last 70 and add
// the 30. A count of 250 with 200 held would keep none of the old lead, copy samples 150 to 199
// and leave 50 of silence.
void MAudioDecoder::KeepLead(int32_t count) {
  if (count < 1 || !buffer_.IsValid()) return;
  uint8_t* const* lead = Lead();
  if (!lead) return;
  const int32_t held = std::min(count, buffer_.GetSampleCount());
  const size_t sample = PlaneSampleBytes(buffer_.GetFormat());
  const size_t kept = sample * kSoundMarginSamples;
  // The last samples of the lead and of those that leave, of which any beyond the held ones are silence.
  const size_t stay = count < kSoundMarginSamples ? (kSoundMarginSamples - count) * sample : 0;
  const int32_t from = std::max(0, count - kSoundMarginSamples);
  uint8_t* const* planes = buffer_.GetChannelPointers();
  for (int32_t channel = 0; channel < buffer_.GetFormat().channels; ++channel) {
    uint8_t* into = lead[channel];
    // The two ranges overlap when more than half of the lead stays, hence memmove.
    std::memmove(into, into + kept - stay, stay);
    std::memset(into + stay, 0, kept - stay);
    if (held > from) std::memcpy(into + stay, planes[channel] + from * sample, (held - from) * sample);
  }
}

Time MAudioDecoder::GetBufferedEndTime() const {
  const auto lock = Lock();
  return bufferStart_ == kNoTime ? kNoTime : av_sat_add64(bufferStart_, buffer_.GetDuration());
}

Time MAudioDecoder::SetTimeOffset(Time offset) {
  const auto lock = Lock();
  // Only the difference from the previous offset is applied, because the buffer start and the user
  // value already contain the old one: going from 5 ms to 20 ms moves both by 15 ms.
  const Time shift = av_sat_sub64(offset, timeOffset_.exchange(offset));
  if (bufferStart_ != kNoTime && shift != 0) {
    bufferStart_ = av_sat_add64(bufferStart_, shift);
    PlaceFirstSample();
  }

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
  const bool placed = bufferStart_ != kNoTime;
  if (!placed) bufferStart_ = frame.pts;
  if (!IsUsableAudioFormat(format)) return E_INVALIDARG;
  const uint8_t* block = InterleavedBlock(frame, format, interleaved_);
  const HRESULT result = buffer_.AppendSamples(format, block, AudioSamplesToBytes(format, frame.nb_samples));
  // Done after the append, since the index needs the buffer's sample rate. It also covers a start
  // time that was set while the buffer had no format yet.
  if (!placed || !firstSample_) PlaceFirstSample();
  return result;
}

int64_t MAudioDecoder::SyncToTime(Time time, std::optional<int32_t> consumed) {
  constexpr int64_t kLongestBridge = 999'999;
  const auto lock = Lock();
  if (bufferStart_ == kNoTime) return 0;

  const Time lead = av_sat_sub64(bufferStart_, time);
  // Positive when the buffer starts after the wanted time, negative when it starts before it.
  const int64_t samples = AudioTimeToSamples(buffer_.GetFormat(), lead);
  if (samples == 0) return 0;

  // The samples that leave make the lead of those that stay; the first sample keeps its place in the stream.
  const auto leave = [&](int32_t count) {
    KeepLead(count);
    buffer_.RemoveFromStart(count);
    if (firstSample_) *firstSample_ += count;
  };
  // The time is set exactly while the index moves by whole samples, so fractions lost in rounding
  // do not add up from frame to frame.
  bufferStart_ = time;
  if (consumed) {
    leave(*consumed);
  } else if (samples > 0 && samples <= kLongestBridge) {
    buffer_.InsertSilence(static_cast<int32_t>(samples));
    // Silence in front moves the first sample back: with 48 samples inserted, index 1000 becomes
    // 952.
    if (firstSample_) *firstSample_ -= samples;
  } else if (samples < 0 && samples >= -kLongestBridge) {
    leave(static_cast<int32_t>(-samples));
  } else {
    // Too far to bridge: the held samples are kept but now count as starting at the new time, so
    // the index is derived afresh and the old lead no longer applies.
    PlaceFirstSample();
    leadFormat_ = {};
  }
  return samples;
}

std::optional<BufferedAudio> MAudioDecoder::TakeBufferedAudio(const FrameTimeRecord& request) {
  const auto lock = Lock();
  if (!buffer_.IsValid() || bufferStart_ == kNoTime) return std::nullopt;
  SyncToTime(request.start);

  // Even a buffer that reaches the stop may be a sample short of a block that carries a rounding rest.
  const Time readable = av_sat_add64(av_sat_sub64(request.stop, bufferStart_), kMillisecond);
  // The clip keeps a very long request from wrapping to a wrong or negative count when narrowed to
  // 32 bits.
  if (Failed(buffer_.ZeroPadTo(av_clipl_int32(AudioTimeToSamples(buffer_.GetFormat(), readable))))) return std::nullopt;
  return BufferedAudio{buffer_.GetFormat(), buffer_.GetChannelPointers(), buffer_.GetSampleCount()};
}

}  // namespace drevo
