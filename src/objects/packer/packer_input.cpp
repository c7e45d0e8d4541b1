#include "objects/packer/packer_input.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "media/audio/audio_calc.h"
#include "media/audio/resample_channel.h"
#include "media/audio/sample_conversion.h"
#include "media/audio/sound_margin.h"
#include "reader/tracks/block_grid.h"

namespace drevo {
namespace {

constexpr uint32_t kRingMilliseconds = 3000;
/// A push waits for at least this much room.
constexpr int32_t kMinimumRoomDivisor = 100;  // 10 ms
/// A gap above this in network timing is kept: the block goes at its own time.
constexpr Time kNetworkGap = 50 * kMillisecond;
/// How far after the read position a request must start to be a seek.
constexpr Time kSeekTolerance = 10 * kMillisecond;
constexpr Time kNoWaitSeekTolerance = 50 * kMillisecond;
/// A request shorter than this is none.
constexpr Time kShortestRead = 100;

bool SameFormat(const WaveFormat& a, const WaveFormat& b) {
  return a.formatTag == b.formatTag && a.channels == b.channels && a.sampleRate == b.sampleRate &&
         a.bytesPerSecond == b.bytesPerSecond && a.blockAlign == b.blockAlign && a.bitsPerSample == b.bitsPerSample;
}

Ticks Limit(uint32_t limitMs) { return std::chrono::milliseconds(limitMs); }

Deadline DeadlineOf(uint32_t limitMs) { return limitMs == kNoTimeLimit ? Deadline::Never() : Deadline(Limit(limitMs)); }

/// Output samples `first` to `first + count` of one channel, from its read and the margin around it, which start at
/// the stream's sample `inputFirst`.
template <class Sample>
void ResampleChannel(int32_t inRate, int32_t outRate, const std::vector<Sample>& input, int64_t inputFirst,
                     int64_t first, int32_t count, std::vector<Sample>& output) {
  output.assign(count, Sample{});
  ResampleStreamPart<Sample>(inRate, outRate, input, inputFirst, first, count, output.data());
}

WaveFormat MonoOf(const WaveFormat& format) {
  AudioFormatDesc mono = AudioFormatFromWaveFormat(format);
  mono.channels = 1;
  return AudioPropsToWaveFormat(mono);
}

}  // namespace

AudioBlock InitAudioStreamInfo(const AudioFormatDesc& format, const uint8_t* data, int32_t bytes, Time start,
                               uint32_t flags) {
  return {data, bytes, start, AudioPropsToWaveFormat(format), flags};
}

PackerInput::~PackerInput() {
  ResetRing(true);
  MarkEnded();
}

HRESULT PackerInput::PushAudio(const AudioBlock& block, bool restart, uint32_t limitMs) {
  if (flush_.IsSet()) return S_FALSE;
  if (block.bytes < 1) return S_OK;
  if (block.format.blockAlign == 0) return kErrUnsupportedFormat;
  const uint64_t since = flushes_;
  const uint8_t* data = block.data;
  // A part of a sample would put every later one out of step.
  auto left = static_cast<uint32_t>(block.bytes) / block.format.blockAlign * block.format.blockAlign;
  if (left == 0) return S_OK;
  Time at = block.start;
  bool timedOut = false;
  for (bool firstRound = true;; firstRound = false) {
    {
      const std::scoped_lock lock(mutex_);
      if (flushes_ != since) return E_ABORT;
      if (restart && firstRound) {
        ring_.Reset();
      } else if (!restart && ended_) {
        return kErrEndOfFile;
      }
      if (!ring_.HasCapacity() || !SameFormat(ring_.Format(), block.format)) {
        if (ring_.HasCapacity() && !restart) return kErrUnsupportedFormat;
        if (!ring_.Init(kRingMilliseconds, block.format)) return kErrUnsupportedFormat;
      }
      const WaveFormat& format = ring_.Format();
      const uint32_t capacity = ring_.CapacityBytes();

      Time gap = 0;
      if (ring_.HoldsAudio()) gap = std::max<Time>(0, format.bytesPerSecond ? at - ring_.WriteTime() : at);
      const bool timed =
          restart || !ring_.HoldsAudio() || gap > (block.flags & kFrameLive ? kNetworkGap : kSoundJitter);
      if (!timed) gap = 0;

      int64_t room = capacity;
      if (ring_.HoldsAudio()) {
        const int64_t position = timed ? ring_.Samples(at) : ring_.WriteCounter();
        room = std::max<int64_t>(
            0, int64_t{capacity} - ring_.UsedBytes() - (position - ring_.WriteCounter()) * format.blockAlign);
      }
      const int64_t gapBytes = ring_.Samples(gap) * format.blockAlign;
      const int64_t minimum = int64_t{format.sampleRate} / kMinimumRoomDivisor * format.blockAlign;
      const bool forced = timedOut || gapBytes > capacity / 2 || (block.flags & kFrameNoWait);

      int64_t n = 0;
      if (!forced && room < std::min<int64_t>(left, minimum) + gapBytes) {
        if (timed && ring_.FillGapTo(at)) data_.Set();
        room_.Reset();
      } else {
        n = forced ? std::min(left, capacity) : std::min<int64_t>(room, left);
      }
      if (n > 0) {
        ring_.WriteAt(timed ? std::optional(at) : std::nullopt, data, static_cast<uint32_t>(n));
        data_.Set();
        if (restart) {
          restartMarker_ = ended_ ? -1 : 1;
          ended_ = false;
        }
        left -= static_cast<uint32_t>(n);
        if (left == 0) return timedOut ? kPushForced : S_OK;
        if (data) data += n;
        at += n * kSecond / format.bytesPerSecond;
      }
    }
    CEvent* const woken = WaitForAny({&flush_, &room_}, DeadlineOf(limitMs));
    if (woken == &flush_) return E_ABORT;
    if (!woken) timedOut = true;
  }
}

HRESULT PackerInput::ReadAudio(const FrameTimeRecord& interval, bool planar, uint32_t& bytes, WaveFormat* format,
                               uint32_t limitMs, CEvent* cancel, bool margin) {
  bytes = 0;
  if (interval.stop - interval.start <= kShortestRead) return E_INVALIDARG;
  uint64_t since = flushes_;
  const bool noWait = interval.flags & kFrameNoWait;
  const bool discontinuity = interval.flags & kFrameDiscontinuity;
  const Deadline deadline = DeadlineOf(limitMs);
  for (;;) {
    {
      const std::scoped_lock lock(mutex_);
      if (flushes_ != since) {
        // The first frame of a new position may come before this input has restarted for it, as where another input's
        // thread restarts it: the flush that begins that restart only clears the old position's audio, and the read
        // waits on for the new one's. A flush of the caller's own ends the wait through `cancel`.
        if (!discontinuity || !cancel) return E_ABORT;
        since = flushes_;
      }
      if (!noWait) {
        if (restartMarker_ > 0 && !discontinuity) return kErrWrongState;
        if (discontinuity && restartMarker_ == 0) {
          ring_.Reset();
          room_.Set();
        }
      }
      const WaveFormat& wave = ring_.Format();
      if (wave.sampleRate != 0 && wave.blockAlign != 0) {
        const Time tolerance = noWait ? kNoWaitSeekTolerance : kSeekTolerance;
        // A read that seeks and waits for its sound skips to the end of what is held, and the sound that comes next
        // puts the read counter at its own start. Short of the read's start by less than the tolerance, that counter
        // would be taken for where the read before ended, and the read would go on from there, as much early.
        const bool seek = discontinuity || seekSkipped_ || interval.start > ring_.ReadTime() + tolerance;
        const int64_t samples = BlockSamples(interval.start, interval.stop, wave.sampleRate).Count();
        const auto wanted = static_cast<uint32_t>(samples * wave.blockAlign);
        const int64_t position = seek ? ring_.Samples(interval.start) : ring_.ReadCounter();
        const int64_t available = ring_.HoldsAudio() && position <= ring_.WriteCounter()
                                      ? (ring_.WriteCounter() - position) * wave.blockAlign
                                      : 0;
        // A read at another rate waits for the sound after it too, which its filter reaches.
        const int64_t after = margin && planar ? int64_t{kSoundMarginSamples} * wave.blockAlign : 0;
        const int64_t required = limitMs == 0 || ended_ ? available : wanted + after;
        if (available >= required) {
          // Reading goes on where it stopped, with silence up to sound that starts later, to the sample: the read
          // before ended exactly there, so a lead of a few milliseconds is no jitter.
          const bool early = ring_.HoldsAudio() && ring_.OldestSample() > ring_.ReadCounter();
          const std::optional<Time> at = seek    ? std::optional(interval.start)
                                         : early ? std::optional(ring_.ReadTime())
                                                 : std::nullopt;
          // The sound written after a skip is placed by its own time, not by jitter about the read counter: it is
          // read from the sample at the start, as after a restart.
          if (const HRESULT result =
                  TakeAudio(at, discontinuity || seekSkipped_ || (!seek && early), planar, wanted, available, margin);
              Failed(result)) {
            return result;
          }
          seekSkipped_ = false;
          if (format) *format = wave;
          if (restartMarker_ >= 1 || discontinuity) restartMarker_ = 0;
          bytes = wanted;
          return S_OK;
        }
        data_.Reset();
        // The sound that leads up to a read at another rate stays for its filter.
        const Time lead = margin && planar ? SamplesToTime100ns(kSoundMarginSamples + 1, wave.sampleRate) : 0;
        if (seek) {
          seekSkipped_ = true;
          if (ring_.SkipToTime(std::min(interval.start - lead, ring_.WriteTime()))) room_.Set();
        }
      } else {
        data_.Reset();
      }
    }
    CEvent* const woken = WaitForAny({cancel ? cancel : &flush_, &data_}, deadline);
    if (!woken) return kErrTimeout;
    if (woken != &data_) return E_ABORT;
  }
}

HRESULT PackerInput::TakeAudio(std::optional<Time> at, bool exact, bool planar, uint32_t wanted, int64_t available,
                               bool margin) {
  const WaveFormat& wave = ring_.Format();
  margin = margin && planar;
  const size_t marginPlane = size_t{kSoundMarginSamples} * (wave.blockAlign / wave.channels);
  try {
    readBuffer_.assign(wanted, 0);  // what the ring does not hold reads as silence
    if (margin) {
      margin_.before.resize(marginPlane * wave.channels);
      margin_.after.resize(marginPlane * wave.channels);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const auto marginPlanes = [&](std::vector<uint8_t>& side) {
    std::array<uint8_t*, kMaxAudioChannels> planes;
    for (int32_t channel = 0; channel < wave.channels; ++channel) planes[channel] = side.data() + channel * marginPlane;
    return planes;
  };
  const auto frames = static_cast<int32_t>(wanted / wave.blockAlign);
  // The read drops what lies before it, so the sound that leads up to it is taken first, unless the last read left it.
  if (margin) {
    margin_.first = ring_.ReadStart(at, exact);
    if (margin_.keptFor != margin_.first) {
      ring_.PeekPlanarFrom(margin_.first - kSoundMarginSamples, kSoundMarginSamples,
                           marginPlanes(margin_.before).data());
    }
  }
  if (planar) {
    const uint32_t planeBytes = wanted / wave.channels;
    std::array<uint8_t*, kMaxAudioChannels> planes;
    for (int32_t channel = 0; channel < wave.channels; ++channel) {
      planes[channel] = readBuffer_.data() + channel * planeBytes;
    }
    if (!ring_.ReadPlanarAt(at, planes.data(), frames, exact)) return E_FAIL;
    if (margin) ring_.PeekPlanarFrom(margin_.first + frames, kSoundMarginSamples, marginPlanes(margin_.after).data());
  } else {
    uint8_t* to = readBuffer_.data();
    uint32_t n = wanted;
    if (!ring_.PrepareRead(at, to, n, true, exact)) ring_.Peek(to, n);
  }
  ring_.CommitRead(static_cast<uint32_t>(std::min<int64_t>(wanted, available)));
  room_.Set();
  return S_OK;
}

HRESULT PackerInput::ReadPlanar(const FrameTimeRecord& interval, AudioPlanes& planes, uint32_t& planeBytes,
                                int32_t rate, int32_t bits, AudioFormatDesc& format, uint32_t limitMs, CEvent* cancel) {
  planes.fill(nullptr);
  planeBytes = 0;
  const AudioFormatDesc own = RingFormat();
  format.channels = own.channels;
  format.sampleRate = own.sampleRate;
  format.bitsPerSample = own.bitsPerSample;

  WaveFormat wave;
  uint32_t bytes = 0;
  const bool otherRate = rate != 0 && rate != own.sampleRate;
  if (const HRESULT result = ReadAudio(interval, true, bytes, &wave, limitMs, cancel, otherRate); Failed(result))
    return result;
  const WaveFormat plane = MonoOf(wave);
  AudioFormatDesc target = AudioFormatFromWaveFormat(plane);
  if (rate) target.sampleRate = rate;
  if (bits) target.bitsPerSample = bits;
  const WaveFormat targetWave = AudioPropsToWaveFormat(target);
  const int32_t channels = std::min<int32_t>(wave.channels, kMaxAudioChannels);
  if (otherRate && rate == static_cast<int32_t>(targetWave.sampleRate) &&
      static_cast<int32_t>(wave.sampleRate) == own.sampleRate && wave.blockAlign > 0) {
    planeBytes = Resample(wave, static_cast<int32_t>(bytes / wave.blockAlign), AudioFormatFromWaveFormat(targetWave));
    for (int32_t channel = 0; channel < channels; ++channel) planes[channel] = resampled_[channel].data();
    format.channels = channels;
    format.sampleRate = targetWave.sampleRate;
    format.bitsPerSample = targetWave.bitsPerSample;
    return S_OK;
  }
  for (int32_t channel = 0; channel < channels; ++channel) {
    uint32_t count = bytes / wave.channels;
    converters_[channel].SetOutputFormat(targetWave);
    planes[channel] = converters_[channel].Process(&plane, readBuffer_.data() + channel * count, count);
    planeBytes = count;
  }
  format.channels = channels;
  format.sampleRate = targetWave.sampleRate;
  format.bitsPerSample = targetWave.bitsPerSample;
  return S_OK;
}

uint32_t PackerInput::Resample(const WaveFormat& wave, int32_t frames, const AudioFormatDesc& target) {
  const AudioFormatDesc own{1, static_cast<int32_t>(wave.sampleRate), AudioFormatFromWaveFormat(wave).bitsPerSample};
  const AudioFormatDesc mono{1, target.sampleRate, target.bitsPerSample};
  // In 16-bit integers when both sides have 16 bits, as the converter does, else in floats.
  const bool integer = own.bitsPerSample == 16 && mono.bitsPerSample == 16;
  const AudioFormatDesc planeFormat{1, own.sampleRate, integer ? 16 : kFloatSamples};
  // The outputs that lie where the read's samples lie, so that those of the next read join on.
  const SampleSpan outputs{SampleAt(margin_.first, own.sampleRate, mono.sampleRate),
                           SampleAt(margin_.first + frames, own.sampleRate, mono.sampleRate)};
  const int64_t first = outputs.first;
  const auto count = static_cast<int32_t>(outputs.Count());
  const int32_t sampleBytes = BytesPerSample(own.bitsPerSample);
  const size_t marginPlane = size_t{kSoundMarginSamples} * sampleBytes;
  const int32_t total = kSoundMarginSamples + frames + kSoundMarginSamples;

  const auto run = [&](auto sample) {
    using Sample = decltype(sample);
    std::vector<Sample> input(total);
    std::vector<Sample> output;
    for (int32_t channel = 0; channel < std::min<int32_t>(wave.channels, kMaxAudioChannels); ++channel) {
      const uint8_t* block = readBuffer_.data() + static_cast<size_t>(channel) * frames * sampleBytes;
      uint8_t* at = reinterpret_cast<uint8_t*>(input.data());
      const size_t step = sizeof(Sample);
      DeinterleaveAudio(own, margin_.before.data() + channel * marginPlane, kSoundMarginSamples, &at, planeFormat);
      at += kSoundMarginSamples * step;
      DeinterleaveAudio(own, block, frames, &at, planeFormat);
      at += frames * step;
      DeinterleaveAudio(own, margin_.after.data() + channel * marginPlane, kSoundMarginSamples, &at, planeFormat);
      ResampleChannel<Sample>(own.sampleRate, mono.sampleRate, input, margin_.first - kSoundMarginSamples, first, count,
                              output);
      resampled_[channel].resize(AudioSamplesToBytes(mono, count));
      const uint8_t* made = reinterpret_cast<const uint8_t*>(output.data());
      InterleavePlanarAudio({1, mono.sampleRate, planeFormat.bitsPerSample}, &made, count, resampled_[channel].data(),
                            mono);

      // What leads up to the next read, in the ring's own format.
      uint8_t* kept = margin_.before.data() + channel * marginPlane;
      const int32_t fromBlock = std::min(frames, kSoundMarginSamples);
      std::memmove(kept, kept + fromBlock * sampleBytes, (kSoundMarginSamples - fromBlock) * sampleBytes);
      std::memcpy(kept + (kSoundMarginSamples - fromBlock) * sampleBytes, block + (frames - fromBlock) * sampleBytes,
                  fromBlock * sampleBytes);
    }
  };
  if (integer) {
    run(int16_t{});
  } else {
    run(float{});
  }
  margin_.keptFor = margin_.first + frames;
  return static_cast<uint32_t>(AudioSamplesToBytes(mono, count));
}

HRESULT PackerInput::ReadInterleaved(const FrameTimeRecord& interval, const uint8_t*& data, uint32_t& bytes,
                                     AudioFormatDesc& format, uint32_t limitMs, CEvent* cancel) {
  data = nullptr;
  WaveFormat wave;
  if (const HRESULT result = ReadAudio(interval, false, bytes, &wave, limitMs, cancel); Failed(result)) return result;
  const AudioFormatDesc own = AudioFormatFromWaveFormat(wave);
  AudioFormatDesc target = format;
  if (!target.channels) target.channels = own.channels;
  if (!target.sampleRate) target.sampleRate = own.sampleRate;
  if (!target.bitsPerSample) target.bitsPerSample = own.bitsPerSample;
  const WaveFormat targetWave = AudioPropsToWaveFormat(target);
  converters_[0].SetOutputFormat(targetWave);
  data = converters_[0].Process(&wave, readBuffer_.data(), bytes);
  if (!data) bytes = 0;
  format.channels = target.channels;
  format.sampleRate = target.sampleRate;
  format.bitsPerSample = targetWave.bitsPerSample ? targetWave.bitsPerSample : target.bitsPerSample;
  return S_OK;
}

HRESULT PackerInput::SetAudioFormat(const AudioFormatDesc& format) {
  if (!IsUsableAudioFormat(format)) return E_INVALIDARG;
  const WaveFormat wave = AudioPropsToWaveFormat(format);
  const std::scoped_lock lock(mutex_);
  if (ring_.HasCapacity() && SameFormat(ring_.Format(), wave)) return S_FALSE;
  if (ring_.HoldsAudio() && ring_.ReadCounter() < ring_.WriteCounter()) return kErrUnsupportedFormat;
  return ring_.Init(kRingMilliseconds, wave) ? S_OK : E_OUTOFMEMORY;
}

void PackerInput::ResetRing(bool flush) {
  const std::scoped_lock lock(mutex_);
  ring_.Reset();
  seekSkipped_ = false;
  if (flush) {
    ++flushes_;
    flush_.Set();
  } else {
    flush_.Reset();
  }
  room_.Set();
  ended_ = false;
}

void PackerInput::MarkEnded() {
  const std::scoped_lock lock(mutex_);
  flush_.Reset();
  ended_ = true;
  data_.Set();
  room_.Set();
}

void PackerInput::ClearEnded() {
  const std::scoped_lock lock(mutex_);
  ended_ = false;
}

AudioFormatDesc PackerInput::RingFormat() const {
  const std::scoped_lock lock(mutex_);
  if (!ring_.HasCapacity()) return {0, 0, 0};
  return AudioFormatFromWaveFormat(ring_.Format());
}

}  // namespace drevo
