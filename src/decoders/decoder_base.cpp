/*
 * Ties a decoder to one stream and keeps its times consistent. `Open` claims the stream, copies
 * its parameters and timing, and lets the derived class open its codec; `Decode` does this late,
 * from the packet's description, if need be. Each packet then reaches `DecodePacket` with stamps
 * that count in the decoder's own time base, from which `SpanOf` works out 100 ns times. Binding
 * and timing change under `bindingLock_` for the sake of other threads, while the decoding thread
 * reads its timing without it.
 */
#include "decoders/decoder_base.h"

#include <cstdlib>

#include "platform/com/errors.h"

namespace drevo {

MDecoderBase::~MDecoderBase() { Unbind(); }

HRESULT MDecoderBase::Open(ComPtr<AVFormatContextFFM> source, int streamIndex) {
  const bool claims = streamIndex >= 0;
  // An index of -3 means stream 2 without a claim, and -1 means stream 0.
  const int index = claims ? streamIndex : ~streamIndex;
  AVStream* stream = source ? source->Stream(index) : nullptr;
  if (!stream) return E_INVALIDARG;

  // Gives back this decoder's own claim first, so that it can open again on the same stream.
  Close();
  // Copied before the claim: until `binding_` records a claim, `Unbind` would not release it.
  AVCodecParametersPtr parameters = CloneCodecParameters(*stream->codecpar);
  if (claims && !source->ClaimStream(*stream)) return E_UNEXPECTED;
  parameters_ = std::move(parameters);
  codec_ = avcodec_find_decoder(parameters_->codec_id);
  {
    const std::scoped_lock lock(bindingLock_);
    binding_ = {std::move(source), stream, claims};
    streamIndex_ = index;
  }
  // Must come before `OpenCodec`, which may relabel the time base; taking the timing later would
  // undo that.
  TakeTimingFromStream();

  const HRESULT result = Guarded([this] { return OpenCodec(); });
  if (Failed(result)) Close();
  return result;
}

HRESULT MDecoderBase::OpenFormat(const MStreamFormat& format) {
  ComPtr<AVFormatContextFFM> holder = AVFormatContextFFM::Create();
  AVStream* stream = holder->AllocContext() >= 0 ? avformat_new_stream(holder->Get(), nullptr) : nullptr;
  if (!stream) return E_OUTOFMEMORY;
  if (const HRESULT result = FillStreamFromFormat(format, *stream); Failed(result)) return result;
  if (format.frameRate > 0) stream->avg_frame_rate = FrameRateToRational(format.frameRate, /*invert=*/true);
  return Open(std::move(holder), 0);
}

void MDecoderBase::Close() {
  if (!IsOpen()) return;
  CloseCodec();
  Unbind();
}

void MDecoderBase::Unbind() {
  Binding old;
  {
    const std::scoped_lock lock(bindingLock_);
    // Other threads see the decoder closed from here on. `old` keeps the source alive for the
    // release, which runs outside the lock, and a second call finds nothing claimed.
    old = std::exchange(binding_, {});
  }
  if (old.claimed) old.source->ReleaseStream(*old.stream);
  parameters_.reset();
  codec_ = nullptr;
}

HRESULT MDecoderBase::Decode(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) {
  frame.Reset();
  if (!packet) return E_POINTER;
  if (!IsOpen()) {
    if (packet->Format().codecName.empty()) return IsEmpty(*packet) ? kErrEndOfStream : E_FAIL;
    if (const HRESULT result = OpenFormat(packet->Format()); Failed(result)) return result;
  }
  // Looks at the original packet, because a restamped copy carries a new description and would
  // defeat the comparison by pointer.
  TakeTiming(*packet);
  return DecodePacket(InOpenTimeBase(packet), frame);
}

void MDecoderBase::TakeTimingFromStream() {
  const std::scoped_lock lock(bindingLock_);
  const AVStream& stream = *binding_.stream;
  timing_ = {.timeBase = stream.time_base,
             .averageRate = stream.avg_frame_rate,
             .frameRate = binding_.source->DetectFrameRate(stream),
             .startTime = stream.start_time,
             .duration = stream.duration,
             .frames = stream.nb_frames,
             .sampleAspect = stream.sample_aspect_ratio};
  relabelled_ = {0, 1};
  timedBy_.reset();
  retimed_ = {};
}

void MDecoderBase::RelabelTimeBase(AVRational timeBase) {
  const std::scoped_lock lock(bindingLock_);
  // The old base is kept to recognise packets that still name it. If 1/1000 was corrected to
  // 1/90000, a packet that says 1/1000 goes in unscaled.
  relabelled_ = std::exchange(timing_.timeBase, timeBase);
  retimed_ = {};
}

void MDecoderBase::TakeTiming(const MPacket& packet) {
  const StreamFormatPtr& format = packet.SharedFormat();
  if (!format || format == timedBy_ || IsEmpty(packet)) return;
  const std::scoped_lock lock(bindingLock_);
  timedBy_ = format;
  if (format->frameRate > 0) timing_.frameRate = format->frameRate;
}

// The frames come out in the time base of the open, and a packet read after the stream's was rewritten carries its
// stamps in another. The copy is kept for the calls that give the same packet again.
ComPtr<MPacket> MDecoderBase::InOpenTimeBase(const ComPtr<MPacket>& packet) {
  const AVRational base = packet->Format().timeBase;
  if (!packet->SharedFormat() || IsEmpty(*packet) || base.num <= 0 || base.den <= 0 ||
      av_cmp_q(base, timing_.timeBase) == 0 || av_cmp_q(base, relabelled_) == 0) {
    return packet;
  }
  // Holding the original as well keeps its address from being reused, so equal pointers do mean
  // the same packet.
  if (retimed_.first == packet) return retimed_.second;
  ComPtr<MPacket> copy = packet->Clone();
  av_packet_rescale_ts(&copy->Av(), base, timing_.timeBase);
  // Other packets may share the description, so the copy gets its own. From 1/1000 to 1/90000, a
  // stamp of 40 has become 3600.
  auto format = std::make_shared<MStreamFormat>(packet->Format());
  format->timeBase = timing_.timeBase;
  copy->SetFormat(std::move(format));
  retimed_ = {packet, copy};
  return copy;
}

AVStream* MDecoderBase::GetStream() const {
  const std::scoped_lock lock(bindingLock_);
  return binding_.stream;
}

ComPtr<AVFormatContextFFM> MDecoderBase::GetContext(int* streamIndex) const {
  const std::scoped_lock lock(bindingLock_);
  if (streamIndex) *streamIndex = streamIndex_;
  return binding_.source;
}

double MDecoderBase::GetFrameRate() const {
  const std::scoped_lock lock(bindingLock_);
  return binding_.stream ? timing_.frameRate : kDefaultFrameRate;
}

bool MDecoderBase::Accepts(const MStreamFormat& format) const {
  return !IsStreamFormatChanged(format, codec_, parameters_.get());
}

// Overwrites the stamps in place, so it may run only once for each picture.
void MDecoderBase::StampPicture(AVFrame& picture, int ticksPerFrame) const {
  const PictureSpan span = SpanOf(picture.pts, picture.pkt_duration, ticksPerFrame);
  picture.pts = span.start;
  picture.pkt_duration = span.duration;
}

PictureSpan MDecoderBase::SpanOf(int64_t pts, int64_t duration, int ticksPerFrame) const {
  constexpr Time kNtscFrame = 333'667;
  constexpr Time kFieldTolerance = 3 * kMillisecond;

  const AVRational timeBase = timing_.timeBase;
  const Time expected = FrameRateToDuration(timing_.frameRate, kNtscFrame);
  Time length = TimestampTo100ns(duration, timeBase);
  if (length <= 0) {
    length = expected;
    // A picture that states no length of its own shows until its stream ends, where that comes sooner: at a variable
    // rate the frame of the average rate is no picture's, and would carry the last one beyond the stream.
    if (pts != AV_NOPTS_VALUE && timing_.startTime != AV_NOPTS_VALUE && timing_.duration > 0 && relabelled_.num == 0) {
      // At 25 frames a second a picture lasts 400'000. If it starts 10 ms before the stream's end,
      // it gets 100'000. After a relabelling this is skipped, as the stream's start and duration
      // still count in the old base.
      const Time left = TimestampTo100ns(timing_.startTime + timing_.duration - pts, timeBase);
      if (left > 0 && left < length) length = left;
    }
  } else if (length < expected && std::abs(length * ticksPerFrame - expected) < kFieldTolerance) {
    // With 2 ticks at 25 frames a second, 200'000 doubles to the expected 400'000, while 100'000
    // would miss it by far and stays.
    length *= ticksPerFrame;  // The packet told the length of a field.
  }
  return {WithUserValue(TimestampTo100ns(pts, timeBase)), length};
}

// Unknown times are tested first, or the offset would make them look real. The sum saturates
// instead of overflowing.
Time MDecoderBase::WithUserValue(Time time) const { return time == kNoTime ? kNoTime : av_sat_add64(time, userValue_); }

bool MDecoderBase::BeginsRun(const MPacket& packet, Time until) const {
  // Fewer pictures than this after the first are served as fast one at a time.
  constexpr int kRun = 4;
  const AVPacket& av = packet.Av();
  if (until == kNoTime || av.pts == AV_NOPTS_VALUE || av.duration <= 0) return false;
  // Tests the fourth picture after this one: with 40 ms each from 0, `until` must be at least 160
  // ms.
  return SpanOf(av.pts + kRun * av.duration, 0).start <= until;
}

bool MDecoderBase::EndsRunTo(int64_t pts, int64_t duration, Time until) const {
  if (until == kNoTime || pts == AV_NOPTS_VALUE) return false;
  const PictureSpan span = SpanOf(pts, duration);
  // A picture that ends exactly at `until` no longer shows there, so it does not end the run.
  return span.start + span.duration > until;
}

}  // namespace drevo
