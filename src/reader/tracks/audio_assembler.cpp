#include "reader/tracks/audio_assembler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>

#include "media/audio/sample_conversion.h"
#include "media/audio/sound_margin.h"
#include "platform/sync/thread_pool.h"

namespace drevo {
namespace {

/// Output samples from `first` on at `rate`, `count` of them in each of `planes`, of a track whose buffer holds another
/// rate: as its whole stream resampled in one pass gives them, from the samples before the buffer and those
/// in it. Answers the samples of the buffer that the outputs after these no longer need.
template <class Sample>
int64_t ResampleTrack(MAudioDecoder& holder, int32_t channels, int32_t rate, int64_t first, int32_t count,
                      std::vector<std::vector<uint8_t>>& planes) {
  MAudioBuffer2& buffer = holder.Buffer();
  const int32_t own = buffer.GetFormat().sampleRate;
  const std::optional<int64_t> start = holder.FirstSample();
  planes.resize(channels);
  for (auto& plane : planes) plane.assign(count * sizeof(Sample), 0);
  if (!start || own < 1) return 0;
  // The input that the last output's filter reaches.
  const int64_t reach = SampleAt(first + count, rate, own) + kResamplerHalfLength + 2 - *start;
  if (reach < 1 || reach > INT32_MAX || Failed(buffer.ZeroPadTo(static_cast<int32_t>(reach)))) return 0;

  std::vector<Sample> input(kSoundMarginSamples + reach);
  uint8_t* const* lead = holder.Lead();
  if (!lead) throw std::bad_alloc();
  uint8_t* const* held = buffer.GetChannelPointers();
  for (int32_t channel = 0; channel < channels; ++channel) {
    std::memcpy(input.data(), lead[channel], kSoundMarginSamples * sizeof(Sample));
    std::memcpy(input.data() + kSoundMarginSamples, held[channel], reach * sizeof(Sample));
    ResampleStreamPart<Sample>(own, rate, input, *start - kSoundMarginSamples, first, count,
                               reinterpret_cast<Sample*>(planes[channel].data()));
  }
  const int64_t next = first + count - kSoundMarginSamples;  // The first output of the next frame.
  return std::clamp<int64_t>(SampleAt(next, rate, own) - *start, 0, buffer.GetSampleCount());
}

}  // namespace

int64_t AudioAssembler::BlockLength(const AudioTrack& first, const AudioFormatDesc& format,
                                    const FrameTimeRecord& record) {
  if (!IsUsableAudioFormat(format)) return 0;
  const SampleSpan span = BlockSamples(record.start, record.stop, format.sampleRate);
  // The buffer, synchronised to the frame's start, begins with the frame's first sample, which its placement
  // decides; the block ends at the sample at the frame's stop, so that the next one begins there.
  const std::optional<int64_t> from = OwnRate(first, format) ? first.holder->FirstSample() : std::nullopt;
  return from ? std::max<int64_t>(span.end - *from, 0) : span.Count();
}

bool AudioAssembler::OwnRate(const AudioTrack& track, const AudioFormatDesc& format) {
  const auto lock = track.holder->Lock();
  const MAudioBuffer2& buffer = track.holder->Buffer();
  return !buffer.IsValid() || !IsUsableAudioFormat(format) || buffer.GetFormat().sampleRate == format.sampleRate;
}

HRESULT AudioAssembler::Assemble(std::span<AudioTrack> tracks, const AudioRequest& request, bool hasPicture,
                                 CEvent& abort, IPlatformFrame& frame, FrameTimeRecord& record, Aside* beside) {
  if (const HRESULT taken = beside ? beside->Take(abort) : S_OK; Failed(taken)) return taken;
  Supply supply;
  if (const HRESULT result = Decode(tracks, request, abort, supply); Failed(result)) return result;

  const int64_t block = BlockLength(tracks.front(), supply.format, record);
  const auto samples = static_cast<int32_t>(std::min<int64_t>(supply.samples, block));
  if (!hasPicture) {
    if (supply.samples == 0) return kErrEndOfStream;
    if (supply.ended && supply.samples <= block) record.flags |= kFrameLast;
    if (samples < block) record.stop = record.start + AudioSamplesToTime(supply.format, samples);
  }
  consumed_.assign(tracks.size(), 0);
  const HRESULT result = samples > 0 ? Write(tracks, supply.format, samples, record, frame) : S_OK;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const int64_t used = OwnRate(tracks[i], supply.format) ? samples : consumed_[i];
    tracks[i].holder->SyncToTime(record.stop, static_cast<int32_t>(used));
  }
  return result;
}

bool AudioAssembler::DecodesOnTo(const AudioRequest& decoded, const AudioRequest& wanted) {
  return decoded.target == wanted.target && decoded.correction == wanted.correction &&
         decoded.frame.start <= wanted.frame.start;
}

HRESULT AudioAssembler::Decode(std::span<AudioTrack> tracks, const AudioRequest& request, CEvent& abort,
                               Supply& supply) {
  for (AudioTrack& track : tracks) {
    // A track that has ended or cannot be decoded falls silent; the others go on.
    const HRESULT result = track.DecodeRange(request, abort);
    if (FailsFrame(result)) return result;
    if (Succeeded(result)) supply.ended = false;

    const auto lock = track.holder->Lock();
    MAudioBuffer2& buffer = track.holder->Buffer();
    // A track at another rate keeps its own, and its block is resampled as it is cut.
    if (IsUsableAudioFormat(supply.format) && buffer.IsValid())
      buffer.ChangeFormat({0, 0, supply.format.bitsPerSample});
    if (const std::optional<BufferedAudio> buffered = track.holder->TakeBufferedAudio(request.frame)) {
      const int32_t rate = IsUsableAudioFormat(supply.format) ? supply.format.sampleRate : buffered->format.sampleRate;
      supply.samples = std::max<int32_t>(
          supply.samples, static_cast<int32_t>(int64_t{buffered->samples} * rate / buffered->format.sampleRate));
    }
    if (!IsUsableAudioFormat(supply.format) && buffer.IsValid()) supply.format = buffer.GetFormat();
  }
  return S_OK;
}

HRESULT AudioAssembler::Write(std::span<AudioTrack> tracks, AudioFormatDesc format, int32_t samples,
                              const FrameTimeRecord& record, IPlatformFrame& frame) {
  silence_.resize(std::max(samples, kSoundMarginSamples) * PlaneSampleBytes(format));
  std::array<const uint8_t*, kMaxAudioChannels> planes;
  std::array<const uint8_t*, kMaxAudioChannels> before;
  std::array<const uint8_t*, kMaxAudioChannels> after;
  int32_t channels = 0;
  uint32_t lastChannels = 0;
  const std::optional<int64_t> first = tracks.front().holder->FirstSample();
  resampled_.resize(tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    AudioTrack& track = tracks[i];
    const auto lock = track.holder->Lock();
    MAudioBuffer2& buffer = track.holder->Buffer();
    const int32_t count = std::min(track.Channels(), kMaxAudioChannels - channels);
    if (count < 1) continue;
    if (!OwnRate(track, format)) {
      // The block and its margin at the frame's rate, from the first sample of the frame's own.
      std::vector<std::vector<uint8_t>>& own = resampled_[i];
      const int64_t from = first.value_or(0) - kSoundMarginSamples;
      const int32_t length = kSoundMarginSamples + samples + kSoundMarginSamples;
      consumed_[i] = !first ? 0
                     : HasFloatPlanes(format)
                         ? ResampleTrack<float>(*track.holder, count, format.sampleRate, from, length, own)
                         : ResampleTrack<int16_t>(*track.holder, count, format.sampleRate, from, length, own);
      const size_t sample = PlaneSampleBytes(format);
      for (int32_t channel = 0; channel < count; ++channel, ++channels) {
        const uint8_t* plane = first && channel < std::ssize(own) ? own[channel].data() : silence_.data();
        before[channels] = first ? plane : silence_.data();
        planes[channels] = first ? plane + kSoundMarginSamples * sample : silence_.data();
        after[channels] = first ? plane + (kSoundMarginSamples + samples) * sample : silence_.data();
      }
      lastChannels |= 1u << (channels - 1);
      continue;
    }
    // A track in another format than the frame's has no margin of its own.
    const bool fits =
        AudioPropsEqual({buffer.GetFormat().channels, format.sampleRate, format.bitsPerSample}, buffer.GetFormat());
    const bool padded = Succeeded(buffer.ZeroPadTo(samples + kSoundMarginSamples));
    uint8_t* const* lead = padded && fits ? track.holder->Lead() : nullptr;
    // The sound before the block, which the margin carries, is not to be made up as silence.
    if (padded && fits && !lead) return E_OUTOFMEMORY;
    for (int32_t channel = 0; channel < count; ++channel)
      before[channels + channel] = lead ? lead[channel] : silence_.data();
    uint8_t* const* own = padded ? buffer.GetChannelPointers() : nullptr;
    const size_t end = samples * PlaneSampleBytes(format);
    for (int32_t channel = 0; channel < count; ++channel, ++channels) {
      planes[channels] = own ? own[channel] : silence_.data();
      after[channels] = own && fits ? own[channel] + end : silence_.data();
    }
    lastChannels |= 1u << (channels - 1);
  }
  format.channels = channels;
  // The mask marks the last channel of each track; mono streams in a row make one track.
  format.trackMask = lastChannels & ~(lastChannels >> 1);

  uint32_t bytes = 0;
  uint8_t* block = nullptr;
  HRESULT result = frame.AllocateAudio(&format, samples);
  if (Succeeded(result)) result = frame.GetAudio(&bytes, &block);
  if (Failed(result)) return result;
  InterleavePlanarAudio(format, planes.data(), samples, block, format);
  frame.SetAudioGain(nullptr, 0, 0);

  if (!first || !OwnRate(tracks.front(), format)) return S_OK;
  WriteSoundMargin(format, *first, record.start, record.stop, before.data(), after.data(), margin_);
  frame.SetNamedData(kSoundMarginName, static_cast<uint32_t>(margin_.size()), margin_.data());
  return S_OK;
}

struct AudioAssembler::Aside::Job {
  Job(std::span<AudioTrack> tracks, const AudioRequest& request) : tracks(tracks), request(request) {}

  /// Decodes as `Decode` does, which the frame then calls for its own request and finds the sound there.
  void Run() noexcept {
    try {
      for (AudioTrack& track : tracks) {
        if (const HRESULT decoded = track.DecodeRange(request, stop); FailsFrame(decoded)) {
          result = decoded;
          break;
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done.Set();
  }

  const std::span<AudioTrack> tracks;
  const AudioRequest request;
  CEvent stop{CEvent::kManualReset};
  CEvent done{CEvent::kManualReset};
  HRESULT result = S_OK;
  std::exception_ptr failure;  ///< As of memory that ran out, for the caller to meet.
};

AudioAssembler::Aside::Aside(std::span<AudioTrack> tracks, const AudioRequest& expected)
    : job_(std::make_shared<Job>(tracks, expected)) {
  if (Failed(QueueWork([job = job_] { job->Run(); }))) job_->Run();
}

AudioAssembler::Aside::~Aside() {
  job_->stop.Set();
  job_->done.Wait();
}

const AudioRequest& AudioAssembler::Aside::Expected() const { return job_->request; }

HRESULT AudioAssembler::Aside::Take(CEvent& abort) {
  if (WaitForAny({&job_->done, &abort}) != &job_->done) {
    job_->stop.Set();
    job_->done.Wait();
  }
  if (job_->failure) std::rethrow_exception(std::exchange(job_->failure, nullptr));
  return job_->result;
}

}  // namespace drevo
