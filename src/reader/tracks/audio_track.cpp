#include "reader/tracks/audio_track.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

#include "media/audio/sound_margin.h"
#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"

namespace drevo {
namespace {

/// The block of a frame may need a little more than the frame's own span, and its margin lies beyond it.
constexpr Time kReadBeyond = 2 * kMillisecond;
/// After a reposition, blocks that end this long before the frame only warm the decoder up; as long again before the
/// lead-in, they are decoded for that, unless the lead-in is exact.
constexpr Time kEarly = 50 * kMillisecond;
/// Stamps further than this from where they belong are taken to count from somewhere else.
constexpr Time kAstray = 10 * kSecond;
constexpr int kMaxFailures = 32;
/// The sound taken after a reposition that is kept for a Rewind: its frame lies within a group of pictures of the
/// landing, which is minutes of compressed sound and some 40 s of 16-bit stereo PCM at 48 kHz.
constexpr size_t kMostTakenBytes = 8 << 20;

}  // namespace

AudioTrack::AudioTrack(Track opened) : Track(std::move(opened)) {
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  const AVCodecParameters& parameters = *decoder->GetParameters();
  streamChannels_ = parameters.ch_layout.nb_channels;
  sampleRate_ = parameters.sample_rate;
  leadIn_ = SoundLeadIn(parameters);
  warmUp_ = IsLeadInExact(parameters) ? 0 : kEarly;

  // Where stamps are coarser than a sample, the first block after a seek is put where the blocks before it, decoded
  // from the start, would have put it: on the grid of blocks that begins where the stream's first block does.
  const AVStream* source = decoder->GetStream();
  const ComPtr<AVFormatContextFFM> context = splitter->GetFormatContext();
  const AVFormatContext* format = context ? context->Get() : nullptr;
  if (!source) return;
  // Packets come with the file's start taken off their stamps (FLV starts at its first packet, whatever it is).
  const Time fileStart = format ? StartTimeOf(*format) : 0;
  // A seek to the start of a network source costs a request of its own, so its stamps are not shifted.
  const std::u16string path = splitter->IsNetwork() ? std::u16string() : splitter->GetUrl();
  placement_ = SoundPlacement::Of({.format = format,
                                   .stream = source,
                                   .parameters = &parameters,
                                   .fileStart = fileStart,
                                   .runsStart = fileStart,
                                   .localPath = path,
                                   .ownMxf = splitter->GetContextKind() == kContextMxf});
  if (parameters.sample_rate > 0 && IsValidStamp(source->start_time))
    streamStart_ = TimestampTo100ns(source->start_time, source->time_base) - fileStart;
}

bool AudioTrack::ContinuesAt(Time target) const {
  const auto lock = holder->Lock();
  const Time start = holder->GetBufferStartTime();
  return start != kNoTime && start <= target && target <= holder->GetBufferedEndTime() + 10 * kMillisecond;
}

void AudioTrack::Restart() {
  const auto lock = holder->Lock();
  Empty();
  cutFrame_.Reset();
  firstDecoded_.reset();
  lastDecoded_ = kNoTime;
  if (placement_.counts) placement_.counts->Forget();
  matroskaStart_.reset();
  if (placement_.matroska) placement_.matroska->Restart();
  uncounted_.Reset();
  placedExactly_ = false;
  fresh_ = true;
  decoding_ = false;
  passedOver_.clear();
  passedOverTime_ = 0;
  drained_ = false;
  failures_ = 0;
  relabel_ = 0;
  taken_.clear();
  takenBytes_ = 0;
  keepsTaken_ = true;
  retaken_.clear();
}

bool AudioTrack::Rewind() {
  if (!keepsTaken_) return false;
  std::deque<ComPtr<MPacket>> again(std::make_move_iterator(taken_.begin()), std::make_move_iterator(taken_.end()));
  again.insert(again.end(), std::make_move_iterator(retaken_.begin()), std::make_move_iterator(retaken_.end()));
  Restart();
  retaken_ = std::move(again);
  // What the decoder holds of the sound taken so far is no part of the sound taken again: it starts afresh, so that
  // what it gives does not depend on how far that sound had come.
  if (const ComPtr<MDecoderBase> decoder = holder->GetDecoder()) decoder->Flush();
  return true;
}

void AudioTrack::ForgetTaken() {
  keepsTaken_ = false;
  taken_.clear();
  takenBytes_ = 0;
}

HRESULT AudioTrack::TakePacket(CEvent& abort, ComPtr<MPacket>& packet) {
  HRESULT result = S_OK;
  if (retaken_.empty()) {
    result = splitter->GetPacket(stream, Deadline::Never(), &abort, packet);
  } else {
    packet = std::move(retaken_.front());
    retaken_.pop_front();
  }
  if (result != S_OK || !keepsTaken_) return result;
  takenBytes_ += static_cast<size_t>(std::max(packet->Av().size, 0));
  if (takenBytes_ > kMostTakenBytes) {
    ForgetTaken();
  } else {
    taken_.push_back(packet);
  }
  return result;
}

bool AudioTrack::LacksLeadIn(Time frameStart) const {
  const auto lock = holder->Lock();
  if (!firstDecoded_) {
    const auto before = [&](Time end) { return end == kNoTime || frameStart + kMillisecond < end; };
    return drained_ && (longestBlock_ == 0 || longestBlock_ > kLongSoundBlock) && before(soundEnd_) &&
           before(noSoundFrom_);
  }
  // Nothing comes before the stream's first block, which a decoder gives right.
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  const Time userValue = decoder ? decoder->GetUserValue() : 0;
  if (streamStart_ != kNoTime && *firstDecoded_ <= streamStart_ + userValue + kMillisecond) return false;
  // Stamps may be rounded; sound placed to the sample must start by the frame's first sample, and its margin by then.
  const Time tolerance = placedExactly_ ? kSecond / (2 * sampleRate_) : kMillisecond;
  return *firstDecoded_ > frameStart - leadIn_ - MarginTime() + tolerance;
}

std::optional<Time> AudioTrack::FirstStampAfterRestart(CEvent& abort) const {
  ComPtr<MPacket> first;
  if (splitter->PeekPacket(stream, Deadline::Never(), &abort, first) != S_OK) return std::nullopt;
  const Time stamp = first->PresentationTime();
  if (stamp == kNoTime || (streamStart_ != kNoTime && stamp <= streamStart_ + kMillisecond)) return std::nullopt;
  return stamp;
}

Time AudioTrack::MarginTime() const {
  return sampleRate_ > 0 ? av_rescale_rnd(kSoundMarginSamples, kSecond, sampleRate_, AV_ROUND_UP) : 0;
}

Time AudioTrack::LongestBlock() const {
  const auto lock = holder->Lock();
  return longestBlock_;
}

void AudioTrack::FoundNoSoundFor(Time frameStart, Time back) {
  const auto lock = holder->Lock();
  if (firstDecoded_ || !drained_ || longestBlock_ <= 0 || back < longestBlock_) return;
  const Time from = frameStart - back + longestBlock_;
  noSoundFrom_ = noSoundFrom_ == kNoTime ? from : std::min(noSoundFrom_, from);
}

int32_t AudioTrack::Channels() const {
  const auto lock = holder->Lock();
  return holder->Buffer().IsValid() ? holder->Buffer().GetFormat().channels : streamChannels_;
}

HRESULT AudioTrack::DecodeRange(const AudioRequest& request, CEvent& abort) {
  auto lock = holder->Lock();

  // When the pictures jump, the sound goes with them; waiting for its stamps to get there could take for ever.
  const Time start = holder->GetBufferStartTime();
  if (start != kNoTime && request.frame.start - start > kAstray) holder->SetBufferStartTime(request.frame.start);

  // A track whose block is resampled as it is cut reads the margin at the frame's rate, and the filter's reach beyond.
  const Time beyond = std::max(kReadBeyond, 2 * MarginTime());
  // Read in one go, as a container may file that sound well behind the pictures.
  splitter->ReadSoundTo(stream,
                        av_sat_sub64(request.frame.stop + beyond, request.correction + holder->GetTimeOffset()));
  while (holder->GetBufferedEndTime() < request.frame.stop + beyond || AwaitsOverlap(request)) {
    const bool unplaced = holder->GetBufferStartTime() == kNoTime;
    // Held sound that ends before the frame gives way to a block beyond a jump of the stamps, which a count may place.
    const bool mayStartAnew = unplaced || holder->GetBufferedEndTime() < request.frame.start;
    // A host that changes the time offset must not wait for the network.
    lock.unlock();
    ComPtr<MPacket> packet = std::move(uncounted_);
    const bool resumed = packet != nullptr;
    HRESULT result = resumed ? S_OK : TakePacket(abort, packet);
    if (Succeeded(result) && (request.target || resumed) &&
        ((unplaced && placement_.counts) || (mayStartAnew && placement_.matroska))) {
      placement_.Count(packet->Av(), packet->Format().timeBase, abort);
      if (placement_.matroska) {
        matroskaStart_.reset();
        const Time stamp = packet->PresentationTime();
        if (const std::optional<Time> place = placement_.CountedStart(stamp, packet->Av().pos, abort))
          matroskaStart_.emplace(stamp, *place);
      }
      // Placed without its count, the first block would keep that place in a request that goes on from this one.
      if (abort.IsSet()) {
        uncounted_ = std::move(packet);
        return E_ABORT;
      }
    }
    lock.lock();
    if (Succeeded(result)) result = DecodePacket(packet, request);
    if (result == kErrEndOfStream && TakeHeldBack(request)) continue;
    if (result == kErrEndOfStream && holder->GetBufferStartTime() != kNoTime)
      soundEnd_ = std::max(soundEnd_, holder->GetBufferedEndTime());
    if (Failed(result)) return result;
  }
  return S_OK;
}

bool AudioTrack::TakeHeldBack(const AudioRequest& request) {
  constexpr int kMostBlocks = 64;
  if (std::exchange(drained_, true)) return false;
  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  bool taken = false;
  for (int blocks = 0; decoder && blocks < kMostBlocks; ++blocks) {
    ComPtr<MFrameFFM> decoded;
    if (decoder->Decode(MPacket::Create(), decoded) != S_OK || !decoded) break;
    if (decoded->Av().sample_rate <= 0 || decoded->Av().nb_samples <= 0) continue;
    Store(*decoded, request);
    taken = true;
  }
  return taken;
}

HRESULT AudioTrack::DecodePacket(ComPtr<MPacket> packet, const AudioRequest& request) {
  if (!packet->Format().codecName.empty()) holder->ChooseDecoderForFormat(packet->Format());
  packet = Restamped(std::move(packet));
  if (PassesOver(packet, request)) return S_OK;
  // Across a gap, or a jump of the stamps, the sound before it is not the lead-in that this packet's time tells: the
  // decoder takes up the last of it first, as it would have reading on from the seek's landing.
  std::deque<ComPtr<MPacket>> before = std::exchange(passedOver_, {});
  if (!before.empty() && !Follows(*packet, *before.back())) {
    for (ComPtr<MPacket>& passed : before) {
      if (const HRESULT result = Decode(std::move(passed), request); result != S_OK) return result;
    }
  }
  return Decode(std::move(packet), request);
}

HRESULT AudioTrack::Decode(ComPtr<MPacket> packet, const AudioRequest& request) {
  // The decoder starts anew with the first packet after a reposition, which may begin with the end of a group of
  // samples that the packet before began.
  if (AVPacketPtr whole =
          placement_.counts && packet->sequence == 0 ? placement_.counts->WithoutCutGroup(packet->Av()) : nullptr) {
    packet = packet->Clone();
    av_packet_unref(&packet->Av());
    av_packet_move_ref(&packet->Av(), whole.get());
  }

  const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
  decoder->SetUserValue(request.correction + holder->GetTimeOffset());
  decoding_ = true;
  HRESULT result = kErrTryAgain;
  while (result == kErrTryAgain) {
    ComPtr<MFrameFFM> decoded;
    result = decoder->Decode(packet, decoded);
    if (decoded && decoded->Av().sample_rate > 0) Store(*decoded, request);
  }
  const AVPacket& av = packet->Av();
  // Memory that ran out is no fault of the stream: its sound is not to be left out for it.
  if (result == E_OUTOFMEMORY) return result;
  if (Failed(result) && packet->sequence == 0) cutFrame_.FirstFailed(av);
  return Failed(result) && ++failures_ > kMaxFailures ? kErrUnsupportedAudio : S_OK;
}

// Until the decoder has had a packet since the reposition, one that ends well before the frame's sound and its
// lead-in is not decoded: its blocks would only be dropped as early. It still counts as sound that came, as they would
// have, and the decoder starts with a later packet, as after a seek that landed there. The last lead-in's worth of
// those passed over is kept, for a gap after them.
bool AudioTrack::PassesOver(const ComPtr<MPacket>& packet, const AudioRequest& request) {
  // Counts place the first packet that a decoder takes, and mend its cut group of samples.
  const Time stamp = packet->PresentationTime();
  if (!request.target || decoding_ || placement_.counts || stamp == kNoTime || packet->Av().duration <= 0) return false;
  const Time start = stamp + request.correction + holder->GetTimeOffset();
  // Some streams stamp every packet 0, which says nothing about any but the first.
  if (!fresh_ && start <= lastDecoded_) return false;
  const Time duration = DurationOf(*packet);
  const Time needed = request.frame.start - leadIn_ - MarginTime() - warmUp_;
  if (start + duration >= needed || needed - start > kAstray) return false;
  longestBlock_ = std::max(longestBlock_, duration);
  if (std::exchange(fresh_, false)) firstDecoded_ = start;
  lastDecoded_ = start;

  passedOver_.push_back(packet);
  passedOverTime_ += duration;
  while (passedOverTime_ - DurationOf(*passedOver_.front()) >= LeadInBefore()) {
    passedOverTime_ -= DurationOf(*passedOver_.front());
    passedOver_.pop_front();
  }
  return true;
}

bool AudioTrack::Follows(const MPacket& packet, const MPacket& before) {
  const Time start = packet.PresentationTime();
  const Time end = before.PresentationTime() + DurationOf(before);
  return start != kNoTime && std::abs(start - end) <= DurationOf(before) / 4;
}

Time AudioTrack::DurationOf(const MPacket& packet) {
  return TimestampTo100ns(packet.Av().duration, packet.Format().timeBase);
}

ComPtr<MPacket> AudioTrack::Restamped(ComPtr<MPacket> packet) {
  const int64_t shift = cutFrame_.ShiftOf(packet->Av());
  if (shift == 0) return packet;
  ComPtr<MPacket> moved = packet->Clone();
  moved->Av().pts -= shift;
  if (moved->Av().dts != AV_NOPTS_VALUE) moved->Av().dts -= shift;
  return moved;
}

void AudioTrack::Store(MFrameFFM& decoded, const AudioRequest& request) {
  AVFrame& block = decoded.Av();
  const Time duration = av_rescale(block.nb_samples, kSecond, block.sample_rate);
  longestBlock_ = std::max(longestBlock_, duration);
  const bool stamped = IsValidStamp(block.pts);
  const bool first = std::exchange(fresh_, false);
  if (first && stamped) firstDecoded_ = block.pts;
  if (stamped) lastDecoded_ = block.pts;

  // Some streams stamp every block 0, which says nothing about any but the first.
  const bool early = stamped && (block.pts > 0 || first) && block.pts + duration + kEarly < request.frame.start;
  if (request.target && early) return Empty();

  // Held sound that ends before the frame, and a block stamped beyond a gap after it: what is held only led up to the
  // gap, so the block goes where its stamp puts it, as it does when it is the first after a seek.
  const Time heldStart = holder->GetBufferStartTime();
  const Time heldEnd = holder->GetBufferedEndTime();
  if (request.target && stamped && heldStart != kNoTime && heldEnd < request.frame.start &&
      placement_.LiesBeyond(static_cast<double>(block.pts - heldEnd), static_cast<double>(duration)))
    Empty();

  // A block that starts a run of the index goes where its stamp puts it: over the end of the sound held, or after
  // silence up to it.
  if (placement_.runs && stamped && holder->GetBufferStartTime() != kNoTime) Rejoin(block.pts);

  if (holder->GetBufferStartTime() == kNoTime) {
    const double exactDuration = static_cast<double>(block.nb_samples) * kSecond / block.sample_rate;
    block.pts = FirstStart(stamped ? block.pts : request.frame.start, request, exactDuration);
    if (first && placedExactly_) firstDecoded_ = block.pts;
  } else if (stamped) {
    Resynchronise(block.pts, duration);
  }
  holder->StoreDecodedAudio(decoded);
}

Time AudioTrack::FirstStart(Time stamp, const AudioRequest& request, double blockDuration) {
  if (!request.target) return stamp;
  if (std::abs(stamp - holder->GetTimeOffset() - *request.target) > kAstray + std::abs(holder->GetTimeOffset())) {
    relabel_ = request.frame.start - stamp;
    return request.frame.start;
  }
  // The stamp has the same user value added as the stream's first one would have.
  const Time userValue = request.correction + holder->GetTimeOffset();
  const bool counted = matroskaStart_ && std::abs(stamp - userValue - matroskaStart_->first) < kMillisecond;
  const SoundPlacement::First first = placement_.PlaceFirst(
      stamp, userValue, blockDuration, counted ? std::optional(matroskaStart_->second) : std::nullopt);
  placedExactly_ = placedExactly_ || first.exact;
  return first.at;
}

HRESULT AudioTrack::LearnStart(CEvent& abort) {
  constexpr int kMostPackets = 16;
  auto lock = holder->Lock();
  if (!NeedsStart()) return S_OK;
  // The grid is learnt once, whatever comes of it; the shift from the first block on, until a read goes through.
  std::optional<BlockGrid>& grid = placement_.grid;
  std::optional<StampShift>& shift = placement_.shift;
  bool gridKnown = !grid || !std::exchange(grid->awaitsStart, false);
  bool shiftKnown = !shift || shift->Learnt();
  if (!shiftKnown) shift->Forget();
  for (int packets = 0; packets < kMostPackets; ++packets) {
    lock.unlock();
    ComPtr<MPacket> packet;
    const HRESULT result =
        splitter->PeekPacket(stream, Deadline::Never(), &abort, packet, static_cast<size_t>(packets));
    lock.lock();
    if (result == E_ABORT) return result;
    if (Failed(result)) break;
    if (!packet->Format().codecName.empty()) holder->ChooseDecoderForFormat(packet->Format());
    const ComPtr<MDecoderBase> decoder = holder->GetDecoder();
    decoder->SetUserValue(0);
    for (HRESULT decoding = kErrTryAgain; decoding == kErrTryAgain;) {
      ComPtr<MFrameFFM> decoded;
      decoding = decoder->Decode(packet, decoded);
      const AVFrame* block = decoded ? &decoded->Av() : nullptr;
      if (!block || block->sample_rate <= 0 || !IsValidStamp(block->pts)) continue;
      if (!gridKnown) gridKnown = grid->LearnFrom(block->pts, block->nb_samples, block->sample_rate);
      if (!shiftKnown) shiftKnown = shift->LearnFrom(block->pts, block->nb_samples, block->sample_rate);
      if (gridKnown && shiftKnown) return S_OK;
    }
  }
  if (!gridKnown) grid->LearnEnd();
  if (!shiftKnown) shift->LearnEnd();
  return S_OK;
}

void AudioTrack::Resynchronise(Time stamp, Time duration) {
  const Time end = holder->GetBufferedEndTime();
  if (std::abs(stamp + relabel_ - end) > kAstray) relabel_ = std::abs(stamp - end) > kAstray ? end - stamp : 0;
  const Time gap = stamp + relabel_ - end;

  // A jump of the stamps is kept, in a local file as in a network stream, since decoding from the start keeps it and a
  // position puts the block at its stamp: silence over a gap, an overlap dropped. Smaller ones are a muxer's rounding.
  // MXF stamps are exact, so there a missing or doubled block is always made good.
  const bool wholeBlock = std::abs(gap) + kMillisecond > duration && std::abs(gap) < kSecond;
  const bool exactSource = splitter->GetContextKind() == kContextMxf;
  if (!(exactSource && wholeBlock) && placement_.Joins(static_cast<double>(gap), static_cast<double>(duration))) return;

  MAudioBuffer2& buffer = holder->Buffer();
  const AudioFormatDesc format = buffer.GetFormat();
  const int64_t samples = AudioTimeToSamples(format, std::abs(gap));
  if (gap > 0) {
    buffer.AppendSamples(format, nullptr, AudioSamplesToBytes(format, samples));
  } else {
    if (samples >= buffer.GetSampleCount()) holder->SetBufferStartTime(end + gap);
    buffer.RemoveFromEnd(static_cast<int32_t>(samples));
  }
}

bool AudioTrack::AwaitsOverlap(const AudioRequest& request) const {
  if (!placement_.runs || lastDecoded_ == kNoTime) return false;
  return placement_.runs->OverlapsBefore(lastDecoded_, request.frame.stop,
                                         request.correction + holder->GetTimeOffset());
}

void AudioTrack::Rejoin(Time stamp) {
  MAudioBuffer2& buffer = holder->Buffer();
  const AudioFormatDesc format = buffer.GetFormat();
  const Time gap = stamp - holder->GetBufferedEndTime();
  if (gap > placement_.jitter && gap < kSecond) {
    buffer.AppendSamples(format, nullptr, AudioSamplesToBytes(format, AudioTimeToSamples(format, gap)));
  } else if (gap < -placement_.jitter) {
    if (stamp <= holder->GetBufferStartTime()) return Empty();
    const int64_t samples = AudioTimeToSamples(format, -gap);
    buffer.RemoveFromEnd(static_cast<int32_t>(std::min<int64_t>(samples, buffer.GetSampleCount())));
  }
}

void AudioTrack::Empty() {
  holder->Buffer().Reset(false);
  holder->SetBufferStartTime(kNoTime);
}

}  // namespace drevo
