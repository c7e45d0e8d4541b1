#include "objects/legacy/frame_delivery.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "captions/data/caption_data.h"
#include "core/cea608_pairs.h"
#include "core/platform_service.h"
#include "core/time/timecode.h"
#include "media/audio/sample_conversion.h"
#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"
#include "media/format/audio_format.h"
#include "media/format/frame_duration.h"
#include "platform/sync/clock.h"
#include "primitives/vector/convert_samples.h"

namespace drevo {
namespace {

constexpr uint32_t kNameAtsc = MakeFourcc("GA94");
constexpr uint32_t kNameCdp = MakeFourcc("C708");
constexpr uint32_t kNamePairs = MakeFourcc("C608");
constexpr uint8_t kCdpTag[] = {'c', 'c', 'd', 'p'};
/// Full scale of a float is 2^31 in a 32-bit integer.
constexpr int32_t kFloatToInt32Scale = -31;
/// More than this many pictures in the delivery queue hold the decoder back.
constexpr size_t kMaxQueuedFrames = 3;
constexpr double kDefaultFrameDuration = 333'667.0;
constexpr int32_t kFirstHighDefinitionLines = 720;

ComPtr<IPlatformMediaFrame> AllocateFrame(uint32_t videoBytes, uint32_t audioBytes, HRESULT& result) {
  ComPtr<IPlatformMediaFrame> frame;
  IPlatformBufferAllocator* allocator = GetBufferAllocator();
  result = allocator ? allocator->AllocateFrame(videoBytes, audioBytes, 0, frame.Put()) : E_UNEXPECTED;
  if (Succeeded(result) && !frame) result = E_OUTOFMEMORY;
  return frame;
}

/// Interleaves `samples` samples of `frame` from `skip` on, as 16 or 32-bit integers.
void CopySamples(const AVFrame& frame, int32_t skip, int32_t samples, int32_t channels, uint8_t* out) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format);
  const int bytes = av_get_bytes_per_sample(format);
  // A frame of more than eight channels has the planes beyond the eighth in `extended_data` alone.
  std::vector<const uint8_t*> planes(planar ? channels : 1);
  for (size_t i = 0; i < planes.size(); ++i) {
    planes[i] = frame.extended_data[i] + ptrdiff_t{skip} * bytes * (planar ? 1 : channels);
  }
  const int32_t values = samples * channels;
  std::vector<float> floats;
  switch (format) {
    case AV_SAMPLE_FMT_S16P: InterleaveSamples16(planes.data(), channels, samples, out); break;
    case AV_SAMPLE_FMT_S32P: InterleaveSamples32(planes.data(), channels, samples, out); break;
    case AV_SAMPLE_FMT_FLTP:
      floats.resize(values);
      InterleaveSamples32(planes.data(), channels, samples, reinterpret_cast<uint8_t*>(floats.data()));
      ConvertSamples_32f32s(floats.data(), reinterpret_cast<int32_t*>(out), values, RoundMode::kNearestEven,
                            kFloatToInt32Scale);
      break;
    case AV_SAMPLE_FMT_FLT:
      ConvertSamples_32f32s(reinterpret_cast<const float*>(planes[0]), reinterpret_cast<int32_t*>(out), values,
                            RoundMode::kNearestEven, kFloatToInt32Scale);
      break;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      floats.resize(values);
      InterleaveDoublesAsFloats(planes.data(), planar, channels, samples, floats.data());
      ConvertSamples_32f32s(floats.data(), reinterpret_cast<int32_t*>(out), values, RoundMode::kNearestEven,
                            kFloatToInt32Scale);
      break;
    case AV_SAMPLE_FMT_U8:
      for (int32_t i = 0; i < values; ++i) {
        const auto widened = static_cast<int16_t>((planes[0][i] - 128) * 256);
        std::memcpy(out + 2 * i, &widened, 2);
      }
      break;
    default: std::memcpy(out, planes[0], size_t(values) * bytes); break;
  }
}

/// Attaches caption data of the picture, each block no longer than it is.
void AttachCaptions(IPlatformMediaFrame& frame, std::span<const uint8_t> block) {
  if (block.size() == 4) {
    frame.SetNamedData(kNamePairs, 4, block.data());
    return;
  }
  uint32_t pairs = 0;
  if (block.size() >= 6 && std::memcmp(block.data(), "GA94", 4) == 0) {
    const size_t stated = block[4] == 3 ? (block[5] & 0x1F) * size_t{3} + 8 : 0;
    const size_t length = std::min(stated, block.size());
    frame.SetNamedData(kNameAtsc, static_cast<uint32_t>(length), block.data());
    pairs = ExtractCea608Pairs(block.first(length));
  } else if (block.size() >= 7 && std::equal(std::begin(kCdpTag), std::end(kCdpTag), block.begin())) {
    // With its tag, as the reader mode attaches it.
    const std::span<const uint8_t> tagged = block.first(std::min<size_t>(block[6] + size_t{4}, block.size()));
    frame.SetNamedData(kNameCdp, static_cast<uint32_t>(tagged.size()), tagged.data());
    const std::span<const uint8_t> cdp = tagged.subspan(4);
    const std::span<const uint8_t> ccData = FindCdpCcData(cdp);
    if (ccData.empty()) return;
    const Cc608Pairs found = GetCc608PairsFromCdp(ccData);
    std::memcpy(&pairs, found.data(), 4);
  } else {
    return;
  }
  frame.SetNamedData(kNamePairs, 4, &pairs);
}

/// Where a stretch of sound alone that starts at `start` begins its blocks, which are counted from the start of the
/// source: at the start of the block that holds the seek's `target` where the stretch reaches back to it, or of the
/// block that the stretch starts in where that is the first of the source, or the sound starts after the target. Any
/// other stretch, as after a stall, begins at its start. All on one time line, 100 ns.
Time FirstBlockStart(Time start, std::optional<Time> target, Time length) {
  if (length <= 0) return start;
  const auto blockOf = [&](Time time) { return std::max<Time>(time, 0) / length * length; };
  if (target && start <= *target) return blockOf(*target);
  return target || start < length ? blockOf(start) : start;
}

/// The frame is the last of its stream.
void MarkLast(IPlatformMediaFrame& frame) {
  FrameTimeRecord time;
  frame.GetTime(&time);
  time.flags |= kFrameLast;
  frame.SetTime(&time);
}

/// A picture shows until the next one starts, unless that one starts a new time line; or, where the decoder left out
/// a picture between them that starts at `leftOut` (kNoTime for none), until that one starts.
void EndAtNext(IPlatformMediaFrame& frame, IPlatformMediaFrame& next, Time leftOut) {
  FrameTimeRecord time;
  FrameTimeRecord after;
  if (Failed(frame.GetTime(&time)) || Failed(next.GetTime(&after))) return;
  if (after.start <= time.start || (after.flags & kFrameDiscontinuity)) return;
  time.stop = leftOut > time.start ? std::min(leftOut, after.start) : after.start;
  frame.SetTime(&time);
}

}  // namespace

void FrameDelivery::AttachSideCars(IPlatformMediaFrame& frame, const FrameTimeRecord& time,
                                   std::vector<uint8_t>& captions) {
  SideCarCaptions* sideCars = queue_.input.sideCars.get();
  if (!sideCars) return;
  const bool rewind = time.flags & kFrameDiscontinuity;
  if (sideCars->mcc.HasEntries()) {
    const double duration = FrameRateToExactDuration(frameRate_, kDefaultFrameDuration);
    const auto number = static_cast<int64_t>(std::round(static_cast<double>(time.start) / duration));
    // An entry is an ancillary packet: its identifiers and count come before the CDP.
    if (const std::vector<uint8_t> entry = sideCars->mcc.GetEntryByFrame(rewind, number); entry.size() > 3) {
      captions.assign(kCdpTag, kCdpTag + 4);
      captions.insert(captions.end(), entry.begin() + 3, entry.end());
    }
  }
  if (sideCars->anc.HasRecords()) {
    // The ancillary data stands in for all other captions.
    ComPtr<IPlatformFrame> platform;
    if (Succeeded(frame.QueryInterface(IPlatformFrame::kIid, platform.PutVoid()))) {
      sideCars->anc.AttachToFrame(*platform, rewind);
      captions.clear();
    }
  }
}

HRESULT FrameDelivery::DeliverAudio(FrameTimeRecord time, const AVFrame& frame, int32_t count, int64_t target,
                                    uint64_t generation) {
  const FormatDescriptor format = Relabel([&](FormatDescriptor& own) {
    own.audio.channels = frame.ch_layout.nb_channels;
    own.audio.sampleRate = frame.sample_rate;
  });
  const AudioFormatDesc& audio = format.audio;

  int32_t skip = 0;
  if (const Time offset = queue_.input.startOffset; offset != 0) {
    time.start -= offset;
    time.stop -= offset;
    if (time.start < 0) {
      skip = static_cast<int32_t>(std::min<int64_t>(-time.start * audio.sampleRate / kSecond, INT32_MAX));
      if (skip >= count) {
        if (time.flags & kFrameDiscontinuity) queue_.discontinuity = true;
        return S_FALSE;
      }
      time.start = 0;
    }
  }
  const int32_t samples = count - skip;
  const bool usable = audio.channels >= 1 && audio.channels <= kMaxAudioChannels &&
                      audio.sampleRate >= kMinSampleRate && (audio.bitsPerSample == 16 || audio.bitsPerSample == 32);
  const uint32_t bytes = usable ? static_cast<uint32_t>(audio.channels * (audio.bitsPerSample / 8) * samples) : 0;
  if (queue_.input.network) time.flags |= kFrameLive;

  if (!queue_.input.hasPictures && bytes > 0) {
    // Sound alone plays in blocks of the set length, each with its own time and timecode.
    int32_t kept = samples;
    if (gathered_.bytes.empty() || !AudioPropsEqual(gathered_.format.audio, audio)) {
      if (const HRESULT result = DeliverSoundBlocks(true, generation); Failed(result)) return result;
      gathered_.time = time;
      gathered_.format = format;
      if (time.flags & kFrameDiscontinuity) {
        // The target went down to a tick of the stream's clock, within the block that it starts.
        const Time tick = std::max<Time>(TimestampTo100ns(1, timeBase_), 1);
        const std::optional<Time> onLine = target >= 0
                                               ? std::optional(TimestampTo100ns(target, timeBase_) + tick -
                                                               queue_.input.firstVideoStart - queue_.input.startOffset)
                                               : std::nullopt;
        const Time blockStart = FirstBlockStart(time.start, onLine, queue_.input.soundBlock);
        // Sound before the block is left out; before the first sound of the source lies silence.
        const int64_t lead = std::llround(static_cast<double>(time.start - blockStart) * audio.sampleRate / kSecond);
        if (lead <= -kept) {
          queue_.discontinuity = true;
          gathered_.bytes.clear();
          return S_FALSE;
        }
        if (lead < 0) {
          skip += static_cast<int32_t>(-lead);
          kept += static_cast<int32_t>(lead);
        }
        gathered_.bytes.assign(static_cast<size_t>(std::max<int64_t>(lead, 0)) * (bytes / samples), 0);
        gathered_.time.start = blockStart;
      }
    }
    const size_t held = gathered_.bytes.size();
    gathered_.bytes.resize(held + static_cast<size_t>(kept) * (bytes / samples));
    CopySamples(frame, skip, kept, audio.channels, gathered_.bytes.data() + held);
    return DeliverSoundBlocks(false, generation);
  }

  HRESULT result;
  const ComPtr<IPlatformMediaFrame> out = AllocateFrame(0, bytes, result);
  if (!out) return result;
  uint8_t* data = nullptr;
  if (bytes > 0 && Succeeded(out->GetAudioPointer(0, &data)) && data) {
    CopySamples(frame, skip, samples, audio.channels, data);
  }
  out->SetTime(&time);
  out->SetFormat(&format);
  return queue_.input.hasPictures ? Deliver(out.Get(), generation) : HoldBack(out, generation);
}

HRESULT FrameDelivery::DeliverSoundBlocks(bool all, uint64_t generation) {
  const AudioFormatDesc& audio = gathered_.format.audio;
  if (gathered_.bytes.empty() || audio.sampleRate <= 0) return S_OK;
  const Time length = queue_.input.soundBlock;
  const size_t sampleBytes = static_cast<size_t>(audio.channels) * (audio.bitsPerSample / 8);
  const auto blockSamples =
      std::max<int64_t>(std::llround(static_cast<double>(length) * audio.sampleRate / kSecond), 1);
  size_t used = 0;
  while (gathered_.bytes.size() - used >= blockSamples * sampleBytes || (all && used < gathered_.bytes.size())) {
    const size_t bytes = std::min(blockSamples * sampleBytes, gathered_.bytes.size() - used);
    HRESULT result;
    const ComPtr<IPlatformMediaFrame> out = AllocateFrame(0, static_cast<uint32_t>(bytes), result);
    if (!out) return result;
    uint8_t* data = nullptr;
    if (Succeeded(out->GetAudioPointer(0, &data)) && data) std::memcpy(data, gathered_.bytes.data() + used, bytes);

    FrameTimeRecord& time = gathered_.time;
    time.stop = time.start + static_cast<Time>(bytes / sampleBytes) * kSecond / audio.sampleRate;
    const int64_t index = std::llround(static_cast<double>(time.start) / static_cast<double>(length));
    time.timecode = TimeToTimecode(time.start, length);
    time.timecode.frameIndex = static_cast<int32_t>(index);
    out->SetTime(&time);
    out->SetFormat(&gathered_.format);
    time.start = time.stop;
    time.flags &= ~kFrameDiscontinuity;
    used += bytes;
    if (const HRESULT held = HoldBack(out, generation); Failed(held) || held == kErrSeeking) {
      gathered_.bytes.erase(gathered_.bytes.begin(), gathered_.bytes.begin() + static_cast<ptrdiff_t>(used));
      return held;
    }
  }
  gathered_.bytes.erase(gathered_.bytes.begin(), gathered_.bytes.begin() + static_cast<ptrdiff_t>(used));
  return S_OK;
}

HRESULT FrameDelivery::HoldBack(ComPtr<IPlatformMediaFrame> frame, uint64_t generation) {
  // What plays is held back by one block, so that the last one can say that it is.
  const QueuedFrame previous = std::exchange(heldAudio_, {std::move(frame), generation});
  return previous.frame ? Deliver(previous.frame.Get(), previous.generation) : S_OK;
}

HRESULT FrameDelivery::DeliverVideo(FrameTimeRecord time, const AVFrame& frame, std::vector<uint8_t> captions,
                                    bool backwards, uint64_t generation, Time previousEnd) {
  const PictureOptions options{.scaleJpeg422 = true};
  VideoFormatDesc described = PictureConverter::Describe(frame, options);
  if (described.fourcc == 0) return S_FALSE;
  const bool stereo = queue_.input.stereoPair;
  const int32_t step = stereo ? 2 * described.rowBytes : described.rowBytes;
  const FormatDescriptor format = Relabel([&](FormatDescriptor& own) {
    VideoFormatDesc& video = own.video;
    video = described;
    video.rate = frameRate_;
    FillVideoFormatFromFrame(video, frame, sampleAspect_);
    // High definition is top field first; a label that says otherwise on it is taken for a slip of the encoder's.
    if (video.scan == kScanBottomFirst && std::abs(video.height) >= kFirstHighDefinitionLines)
      video.scan = kScanTopFirst;
    video.rowBytes = step;
  });

  const auto bytes = static_cast<uint32_t>(int64_t{step} * std::abs(described.height));
  HRESULT result;
  const ComPtr<IPlatformMediaFrame> out = AllocateFrame(bytes, 0, result);
  if (!out) return result;
  uint8_t* data = nullptr;
  if (Failed(out->GetVideoPointer(0, &data)) || !data) return S_FALSE;
  if (Failed(converter_.Convert(frame, options, data, step))) return S_FALSE;

  if (queue_.input.network) time.flags |= kFrameLive;
  out->SetTime(&time);
  out->SetFormat(&format);
  AttachSideCars(*out, time, captions);
  if (!captions.empty()) AttachCaptions(*out, captions);

  if (IsSeekPending()) return S_FALSE;
  if (backwards) return Deliver(out.Get(), generation);
  if (thread_.GetState() == CWorkerThread::State::kNone) return S_FALSE;
  std::unique_lock lock(frameLock_);
  frames_.push_back({out, generation, previousEnd});
  thread_.Wake();
  framesChanged_.wait(lock, [&] {
    return frames_.size() <= kMaxQueuedFrames || !thread_.ShouldRun() || !queue_.decoder.ShouldRun() || IsSeekPending();
  });
  return S_FALSE;
}

void FrameDelivery::RequestStop() {
  thread_.RequestStop();
  framesChanged_.notify_all();
}

void FrameDelivery::Restart() {
  heldAudio_ = {};
  gathered_.bytes.clear();
}

void FrameDelivery::EndOfStream(bool picturesForwards, uint64_t generation, bool failed) {
  if (picturesForwards) {
    {
      const std::scoped_lock lock(frameLock_);
      frames_.push_back({.generation = generation, .failed = failed});
    }
    thread_.Wake();
    return;
  }
  DeliverSoundBlocks(true, generation);
  if (QueuedFrame held = std::exchange(heldAudio_, {}); held.frame) {
    if (!failed) MarkLast(*held.frame);
    Deliver(held.frame.Get(), held.generation);
  }
  NotifyStreamEndOf(generation);
}

void FrameDelivery::BeginGeneration() {
  const std::scoped_lock lock(deliverLock_);
  ++generation_;
}

HRESULT FrameDelivery::NotifyStreamEnd() {
  if (!queue_.input.sink.receiver) return E_UNEXPECTED;
  if (queue_.name.empty()) return S_FALSE;
  return queue_.input.sink.receiver->ReceiveStreamEnd(queue_.name.c_str(), queue_.input.sink.sender, 0);
}

HRESULT FrameDelivery::NotifyStreamEndOf(uint64_t generation) {
  const std::scoped_lock lock(deliverLock_);
  if (generation != generation_ || IsSeekPending() || !queue_.open) return S_FALSE;
  return NotifyStreamEnd();
}

void FrameDelivery::ClearFrames() {
  std::deque<QueuedFrame> dropped;
  {
    const std::scoped_lock lock(frameLock_);
    dropped.swap(frames_);
  }
  framesChanged_.notify_all();
}

HRESULT FrameDelivery::DeliveryLoop() {
  while (thread_.ShouldRun()) {
    std::unique_lock lock(frameLock_);
    // A picture waits for what follows it, so that the last one can say that it is.
    if (frames_.empty() || (frames_.front().frame && frames_.size() < 2)) {
      lock.unlock();
      thread_.WakeEvent().Wait();
      continue;
    }
    QueuedFrame queued = std::move(frames_.front());
    frames_.pop_front();
    // A picture always has something after it here: the next one or the end.
    const bool isLast = queued.frame && !frames_.front().frame && !frames_.front().failed;
    if (queued.frame && frames_.front().frame && frames_.front().generation == queued.generation) {
      EndAtNext(*queued.frame, *frames_.front().frame, frames_.front().previousEnd);
    }
    lock.unlock();
    framesChanged_.notify_all();
    if (queued.frame) {
      if (isLast) MarkLast(*queued.frame);
      Deliver(queued.frame.Get(), queued.generation);
    } else {
      NotifyStreamEndOf(queued.generation);
    }
  }
  framesChanged_.notify_all();
  return S_OK;
}

HRESULT FrameDelivery::Deliver(IPlatformMediaFrame* frame, uint64_t generation) {
  if (!queue_.input.sink.receiver) return E_UNEXPECTED;
  // A busy receiver is offered the frame again until a restart makes it stale.
  for (;;) {
    std::unique_lock lock(deliverLock_);
    if (generation != generation_ || IsSeekPending() || !queue_.open) return S_FALSE;
    const HRESULT result = queue_.input.sink.receiver->ReceiveFrame(queue_.name.c_str(), nullptr, frame);
    lock.unlock();
    if (result != kErrTryAgain || queue_.input.stopping) return result;
    SleepFor(1ms);
  }
}

}  // namespace drevo
