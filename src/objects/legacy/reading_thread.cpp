// The reading thread of a legacy input: it seeks when asked, and hands each packet to the queue of its stream for as
// long as one of them wants more.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <ranges>

#include "captions/data/caption_data.h"
#include "core/text/paths.h"
#include "media/ffmpeg/container.h"
#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"
#include "objects/legacy/input_impl.h"
#include "platform/sync/clock.h"
#include "platform/text/utf.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/tracks/failed_read.h"
#include "reader/tracks/frame_grid.h"
#include "reader/tracks/sound_reach.h"
#include "reader/tracks/step_back.h"

namespace drevo {
namespace {

/// A read of a URL that takes longer stalls the stream: every queue starts afresh, and so many packets are thrown away.
constexpr Time kStallTime = 10 * kSecond;
constexpr int kPacketsDroppedAfterStall = 128;
/// A byte seek in a source of unknown length assumes this rate.
constexpr int64_t kAssumedBytesPerSecond = 180'000;
/// FFmpeg's MXF demuxer seeks to the edit unit before; this lets the seek go one frame earlier.
constexpr Time kMxfSeekMargin = 410'000;
constexpr uint8_t kCdpIdentifier[] = {0x96, 0x69};
constexpr auto kRetryPause = 1ms;
/// How many failed reads a demuxer that lost its place after a seek is given to find its packets again, as the
/// reader gives a read.
constexpr int kReadsToFindPackets = 32;

MBitrateCalcOld::Kind KindOf(const AVStream* stream) {
  if (!stream) return MBitrateCalcOld::kOther;
  switch (stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return MBitrateCalcOld::kVideo;
    case AVMEDIA_TYPE_AUDIO: return MBitrateCalcOld::kAudio;
    default: return MBitrateCalcOld::kOther;
  }
}

bool IsCaptionTrack(const AVStream& stream) {
  const AVCodecID codec = stream.codecpar->codec_id;
  return stream.codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
         (codec == AV_CODEC_ID_NONE || codec == AV_CODEC_ID_EIA_608);
}

/// A CDP that lies wholly in `data` by the length it states; empty otherwise.
std::span<const uint8_t> WholeCdp(std::span<const uint8_t> cdp) {
  if (cdp.size() < 3 || cdp[2] > cdp.size() || cdp[2] < 3) return {};
  return cdp.first(cdp[2]);
}

std::vector<uint8_t> TaggedCdp(std::span<const uint8_t> cdp) {
  std::vector<uint8_t> block(4 + cdp.size());
  std::memcpy(block.data(), "ccdp", 4);
  std::ranges::copy(cdp, block.begin() + 4);
  return block;
}

}  // namespace

HRESULT LegacyInput::Impl::ReadLoop() {
  int skip = 0;
  // Set once the streams were told of the end, until the next packet or position: a wake after it (another play, a
  // queue that asks for more) reads the end again, which is no new end.
  bool ended = false;
  /// The seek after which no packet has been read yet.
  struct Landing {
    Time target;
    uint64_t request;
    uint64_t holds;
  };
  std::optional<Landing> landing;
  AVFormatContext& context = *source_.Holder()->Get();
  const std::u16string url = context.url ? ToUtf16(context.url) : std::u16string();
  const bool liveRtmp = HasUrlScheme(url, u"rtmp") && url.find(u"live=1") != std::u16string::npos;

  TakeKeyIndex();
  while (reader_.ShouldRun()) {
    reader_.WakeEvent().Wait();
    if (!reader_.ShouldRun()) break;

    uint64_t request = 0;
    uint64_t holds = 0;
    if (const Time target = TakeRequest(request, holds); target != -1) {
      skip = 0;
      ended = false;
      PerformSeek(target, request, holds);
      // Matroska's cues at the end of a file come with the first seek.
      TakeKeyIndex();
      landing = Landing{target, request, holds};
    }
    // Once the disk has failed, nothing more is read until a new position, as in the normal mode: the streams have
    // been told that nothing more comes, and what goes on from there is a seek's.
    if (Failed(state_.readFailure.load())) continue;

    ComPtr<MPacket> packet;
    const Time before = MonotonicNow();
    const int result = source_.Read(packet);
    const Time took = MonotonicNow() - before;
    if (result == AVERROR_EXIT) continue;
    if (result == AVERROR(EAGAIN)) {
      SleepFor(kRetryPause);
      reader_.Wake();
      continue;
    }
    // A demuxer may keep across a seek what it had parsed before it (RealMedia's, where the reading stopped): it then
    // fails to read where it landed, and again after every seek that follows, until it has read on to packets. Taken
    // for the end, that failure would hand a still the last picture. Once it has read on, the same seek lands.
    if (const std::optional<Landing> failed = std::exchange(landing, std::nullopt);
        failed && result < 0 && result != AVERROR_EOF && result != kErrDevice && source_.IsLocal() &&
        !IsSeekPending()) {
      for (int read = 1, reread = result; read < kReadsToFindPackets && reread < 0 && reread != AVERROR_EOF; ++read) {
        ComPtr<MPacket> skipped;
        reread = source_.Read(skipped);
      }
      PerformSeek(failed->target, failed->request, failed->holds);
      reader_.Wake();
      continue;
    }

    const AVStream* stream = result >= 0 ? source_.Holder()->Stream(packet->StreamIndex()) : nullptr;
    if (result >= 0 && (skip > 0 || (liveRtmp && packet->Av().dts == 0))) {
      --skip;
      reader_.Wake();
      continue;
    }

    if (result >= 0) {
      const int64_t total = bitrate_.Update(KindOf(stream), packet->Av().size, MonotonicNow());
      if (total > 0) Set(ownInfo_, u"kbps_avg", static_cast<double>(total) / 1024);
      Set(ownInfo_, u"kbps_avg_video", static_cast<double>(bitrate_.Get(MBitrateCalcOld::kVideo)) / 1024);
      Set(ownInfo_, u"kbps_avg_audio", static_cast<double>(bitrate_.Get(MBitrateCalcOld::kAudio)) / 1024);
      Set(ownInfo_, u"kbps_avg_data", static_cast<double>(bitrate_.Get(MBitrateCalcOld::kOther)) / 1024);
    }

    // A source read over the network that took so long has stalled, and every stream starts afresh. A local file's
    // read is only slow (a disk that spins up, a mount that is busy, a loaded machine): starting afresh would throw
    // away the target of a seek and deliver another picture in its place.
    if (took > kStallTime && context.pb && !source_.IsLocal()) {
      RestartAfterStall();
      ended = false;
      skip = kPacketsDroppedAfterStall;
      reader_.Wake();
      continue;
    }

    if (result < 0 || !stream) {
      if (IsSeekPending()) {
        reader_.Wake();
        continue;
      }
      // The disk failed under the rest of the file: what was read is given out, and the failure is told, not the end.
      if (result == kErrDevice) {
        if (!std::exchange(ended, true)) EndOfInput(result);
        continue;
      }
      // An error that leaves every queue empty ends the input as its end does; nobody would wake us again.
      const bool atEnd =
          result == AVERROR_EOF || !context.pb || avio_feof(context.pb) || ContainerOf(context).endsInAnError;
      const bool allStarving =
          std::ranges::all_of(queues_, [](const auto& entry) { return entry.second->IsStarving(); });
      if ((atEnd || allStarving) && !std::exchange(ended, true)) EndOfInput();
      continue;
    }
    ended = false;

    if (stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE || stream->codecpar->codec_type == AVMEDIA_TYPE_DATA) {
      OfferCaptions(*stream, packet);
      reader_.Wake();
      continue;
    }

    const auto queue = queues_.find(packet->StreamIndex());
    if (queue == queues_.end() || PassesOver(*packet)) {
      reader_.Wake();
      continue;
    }
    NoteRead(*stream, *queue->second, packet->Av());
    if (queue->second->PushPacket(std::move(packet), ownInfo_) || AnyQueueStarving()) reader_.Wake();
  }
  return S_OK;
}

void LegacyInput::Impl::TakeKeyIndex() {
  const AVFormatContext& context = *source_.Holder()->Get();
  const AVStream* stream = video_ && source_.CanPeek() ? video_->Stream() : nullptr;
  std::shared_ptr<const KeyIndex> index = stream ? GrownKeyIndex(context, *stream, indexedEntries_) : nullptr;
  if (!index) return;
  const Time shift = state_.startOffset + state_.firstVideoStart - StartTimeOf(context);
  const std::scoped_lock lock(keyIndexLock_);
  keyIndex_ = std::move(index);
  keyIndexShift_ = shift;
}

Time LegacyInput::Impl::IndexedGroupAt(Time time) const {
  // The index counts from the source's start; the input's time line from its first picture, after its offset.
  const std::scoped_lock lock(keyIndexLock_);
  return keyIndex_ ? keyIndex_->GroupAt(time + keyIndexShift_) : 0;
}

bool LegacyInput::Impl::PassesOver(const MPacket& packet) {
  if (!passOver_ || packet.StreamIndex() != passOver_->stream) return false;
  // Key pictures come in the order they show, so a later one stands in for one that the seek passed.
  const AVPacket& av = packet.Av();
  if (packet.IsKeyFrame() && av.pts != AV_NOPTS_VALUE && av.pts >= passOver_->key) {
    passOver_.reset();
    return false;
  }
  return true;
}

void LegacyInput::Impl::NoteRead(const AVStream& stream, const FrameQueue& queue, const AVPacket& packet) {
  ReadProgress& progress = state_.readProgress;
  const int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (queue.Kind() != AVMEDIA_TYPE_AUDIO || stamp == AV_NOPTS_VALUE) return progress.PacketRead();
  if (state_.bytesSeek == ByteSeeking::kRetiming) return progress.PacketUnmeasured();
  progress.PacketRead(queue.Name(),
                      TimestampTo100ns(stamp, stream.time_base) - state_.firstVideoStart - state_.startOffset);
}

bool LegacyInput::Impl::AnyQueueStarving() const {
  return std::ranges::any_of(queues_, [](const auto& entry) { return entry.second->IsStarving(); });
}

void LegacyInput::Impl::PerformSeek(Time time, uint64_t request, uint64_t holds) {
  if (state_.network) {
    for (auto& [index, queue] : queues_) queue->MarkDiscontinuity(holds);
    return;
  }
  passOver_.reset();
  // A new position reads afresh, as the normal mode's reposition does after a failed read.
  state_.readFailure = S_OK;
  const AVFormatContext& context = *source_.Holder()->Get();
  const Time firstVideoStart = state_.firstVideoStart;
  const Time pictureMargin = state_.seekMargin + state_.seekMarginExtra;
  Time margin = pictureMargin + state_.soundLeadIn;
  const Time target = std::max<Time>(time + firstVideoStart, 0);
  Time shown = target;  ///< What the streams restart for.
  // A seek into the first slot goes to the start of the file, whose first packets may lie before the first picture, and
  // decodes as play from the start does.
  const double rate = video_ ? video_->FrameRate() : 0;
  const Time slot = rate > 0 ? static_cast<Time>(kSecond / rate) : 0;
  const auto startAt = [&](Time at) { return at - firstVideoStart < slot || source_.SeeksFromStart() ? 0 : at; };
  const auto startFor = [&](Time before) { return startAt(time + firstVideoStart - before); };
  Time start = startFor(margin);

  int result = -1;
  std::optional<Time> key;
  const auto seekTo = [&](Time at) { return source_.SeekToTime(at / (kSecond / AV_TIME_BASE)); };
  // A stream that stamps no picture starts where the open counted the picture that a decoder gives first there.
  const std::optional<BareLanding> landing = BareLandingFor(time);
  if (landing && landing->start > 0 && (result = source_.SeekToByte(landing->position)) >= 0) {
    start = landing->start + firstVideoStart;
  } else if (state_.bytesSeek != ByteSeeking::kAlways) {
    if (ContainerOf(context).Is(Container::kMxf)) margin = kMxfSeekMargin;
    // A seek that lands for its pictures alone reaches back for their sound only where its first packets tell it to.
    const bool forPictures = start > 0 && LandsForPictures();
    Time withSound = start;
    if (forPictures) start = startFor(pictureMargin);
    // A margin before the frame reaches back past the key picture that the frame decodes from where the frame is one
    // of the first of its group, and the whole group before would be decoded for nothing. Where the first packets tell
    // where the pictures land, the seek goes for the frame itself first, and by the margin only where that lands late.
    const bool forFrameFirst = start > 0 && pictureMargin > 0 && state_.seekMarginExtra == 0 &&
                               (forPictures || state_.soundLeadIn == 0) && !ContainerOf(context).Is(Container::kMxf) &&
                               PeeksAtLanding();
    if (const Time atFrame = startFor(0); forFrameFirst && seekTo(atFrame) >= 0 && LandsInTime(target)) {
      start = atFrame;
      result = 0;
    } else {
      result = seekTo(start);
    }
    // Where its first picture is a key picture that starts after the target, the seek is made again from further back
    // at once, by the policy with which a stream's decoding would ask for it, before anything is decoded.
    for (Time extra = state_.seekMarginExtra; result >= 0 && start > 0 && PeeksAtLanding();) {
      const std::optional<Time> late = KeyLateBy(target);
      if (!late) break;
      const Time further = SeekAgainMargin(LateLanding::kPicture, extra, *late) - extra;
      extra += further;
      const Time from = startAt(start - further);
      if (seekTo(from) < 0) {
        // The decoding then tells how far back the pictures begin.
        result = seekTo(start);
        break;
      }
      start = from;
      withSound = startAt(withSound - further);
    }
    if (forPictures && result >= 0) {
      const SoundLook look = LookForSound(target);
      key = look.key;
      if (look.last) shown = *look.last;
      // Where the first packets cannot tell, the seek goes back by the sound's lead-in, as that of any other source.
      const Time from = look.reach ? startAt(*look.reach) : look.key ? start : withSound;
      // Where the seek from there fails, the one for the pictures stands, and the decoding tells whether the sound
      // came late.
      if (from != start && seekTo(from) >= 0) {
        start = from;
      } else if (from != start) {
        passOver_.reset();
        result = seekTo(start);
      }
    }
    // From then on the input seeks by bytes. A source whose packets carry their times keeps them, as one sought by
    // bytes from the open does: FFmpeg's search by time fails near the end of some transport streams (GStreamer's),
    // which is no reason to give every later picture the time asked for.
    if (result < 0) state_.bytesSeek = AfterFailedTimeSeek(state_.bytesSeek, CarriesTimes(context));
  }
  if ((start == 0 && ContainerOf(context).Is(Container::kAsf)) || (result < 0 && SeeksByBytes(state_.bytesSeek))) {
    const Time from = start == 0 ? 0 : std::max<Time>(time - margin, 0);
    const Time duration = GetDuration();
    const int64_t size = context.pb ? avio_size(context.pb) : 0;
    double offset = 0;
    if (duration > 0 && size > 0) {
      offset = static_cast<double>(size) * from / duration;
    } else if (context.bit_rate != 0) {
      offset = static_cast<double>(context.bit_rate) * from / 8 / kSecond;
    } else {
      offset = static_cast<double>(from) * kAssumedBytesPerSecond / kSecond;
    }
    result = source_.SeekToByte(std::max<int64_t>(std::llround(offset), 0));
  }

  if (result < 0) {
    // Without a seek the streams go on from where they are, which they must hear of.
    for (auto& [index, queue] : queues_) queue->MarkDiscontinuity(holds);
    return;
  }
  const uint64_t seek = state_.landing.Begin(key);
  for (auto& [index, queue] : queues_) queue->Restart(shown, start, state_.seekDirection, request, holds, seek);
  // Once no queue hands on anything of the old position, and before the first packet of the new one is read.
  state_.readProgress.Restart();
}

bool LegacyInput::Impl::PeeksAtLanding() const {
  return video_ && !state_.seekTimecode && !state_.mpegTimecode && !SeeksByBytes(state_.bytesSeek) &&
         source_.BareSeekPoints().empty() && source_.CanPeek();
}

std::optional<Time> LegacyInput::Impl::LandingKeyStart() {
  const int pictures = video_->StreamIndex();
  const AVRational base = video_->TimeBase();
  for (size_t at = 0;; ++at) {
    const MPacket* packet = source_.Peek(at);
    if (!packet) return std::nullopt;
    const AVPacket& av = packet->Av();
    if (packet->StreamIndex() != pictures || av.size <= 0) continue;
    if (!packet->IsKeyFrame() || av.pts == AV_NOPTS_VALUE) return std::nullopt;
    return TimestampTo100ns(av.pts, base);
  }
}

std::optional<Time> LegacyInput::Impl::KeyLateBy(Time target) {
  const std::optional<Time> start = LandingKeyStart();
  return start ? LateStart(*start, target, StampSlackOf(TimestampTo100ns(1, video_->TimeBase()))) : std::nullopt;
}

bool LegacyInput::Impl::LandsInTime(Time target) { return LandingKeyStart() && !KeyLateBy(target); }

bool LegacyInput::Impl::LandsForPictures() const {
  if (!PeeksAtLanding()) return false;
  // The checks after decoding judge the first block by where it is placed. Where that does not tell where its sound
  // starts, as the stamps of the sound of DV frames do not where no counts of the samples before them place it, they
  // cannot tell whether it came in time once told the key picture: such a seek goes back by the sound's lead-in, and
  // those checks, which then take the picture before the target's for the one that shows there, seek again for the
  // sound before it.
  const auto isSound = [](const auto& entry) { return entry.second->Kind() == AVMEDIA_TYPE_AUDIO; };
  const auto tells = [](const auto& entry) { return entry.second->SoundStartTold(); };
  auto sounds = queues_ | std::views::filter(isSound);
  return !sounds.empty() && std::ranges::all_of(sounds, tells);
}

LegacyInput::Impl::SoundLook LegacyInput::Impl::LookForSound(Time target) {
  const int pictures = video_->StreamIndex();
  const AVRational pictureBase = video_->TimeBase();
  // Pictures that stand alone each are a key picture: the one that shows at the target is the last that starts by it,
  // which the first one after the target tells, and which may start well before the target's frame, as one before a
  // hole between the stamps does.
  const bool standAlone = IsIntraOnly(video_->Stream()->codecpar->codec_id);
  // The last stamp at or before it: one tick a frame, as of DV, puts a target in the second half of a frame nearer the
  // next frame's stamp.
  const int64_t lastShown =
      LastTimestampAtOrBefore(target + StampSlackOf(TimestampTo100ns(1, pictureBase)), pictureBase);
  std::optional<int64_t> keyStamp;
  bool keyKnown = false;
  /// The latest stamp of the pictures peeked at; nothing once one has none, after which any may show last.
  std::optional<int64_t> lastPicture;
  bool unstamped = false;
  std::map<int, std::optional<Time>> firsts;
  size_t sounds = 0;
  for (const auto& [index, queue] : queues_) sounds += queue->Kind() == AVMEDIA_TYPE_AUDIO;
  // Beyond the length that the file states, the packets are looked at to its end, which tells the last picture: that
  // one shows, and its sound is what the seek keeps. A file cut short may state a length beyond its last picture.
  const Time statedEnd = GetDuration() + state_.startOffset + state_.firstVideoStart;
  const bool beyondTheEnd = statedEnd > 0 && target + state_.pictureLength >= statedEnd;
  for (size_t at = 0; !keyKnown || firsts.size() < sounds || (beyondTheEnd && !source_.PeekedToTheEnd()); ++at) {
    const MPacket* packet = source_.Peek(at);
    if (!packet) break;
    const AVPacket& av = packet->Av();
    const auto queue = queues_.find(packet->StreamIndex());
    if (queue == queues_.end() || av.size <= 0) continue;
    const FrameQueue& stream = *queue->second;
    if (packet->StreamIndex() == pictures) {
      unstamped = unstamped || av.pts == AV_NOPTS_VALUE;
      if (!unstamped) lastPicture = std::max(lastPicture.value_or(av.pts), av.pts);
    }
    if (packet->StreamIndex() == pictures && !keyKnown) {
      // A landing that begins with no key picture, or after the target, is left to the decoding.
      if (!packet->IsKeyFrame() || av.pts == AV_NOPTS_VALUE) return {};
      if (standAlone && av.pts > lastShown) {
        if (!keyStamp) return {};
        keyKnown = true;
      } else {
        keyStamp = av.pts;
        keyKnown = !standAlone;
      }
    } else if (stream.Kind() == AVMEDIA_TYPE_AUDIO && !firsts.contains(packet->StreamIndex())) {
      // Nothing lies before the stream's first block.
      const int64_t stamp = av.pts != AV_NOPTS_VALUE ? av.pts : av.dts;
      const Time start = stamp == AV_NOPTS_VALUE ? kNoTime : TimestampTo100ns(stamp, stream.TimeBase());
      firsts[packet->StreamIndex()] =
          start == kNoTime || start <= stream.StartTime() + kStampSlack ? std::nullopt : std::optional(start);
    }
  }
  // No picture after the last one tells that it shows, but the end of the file does.
  const bool toTheEnd = source_.PeekedToTheEnd();
  if (!keyKnown && standAlone && keyStamp && toTheEnd) keyKnown = true;
  if (!keyKnown) return {};
  const Time keyStart = TimestampTo100ns(*keyStamp, pictureBase);
  std::vector<SoundAfterSeek> after;
  for (const auto& [index, queue] : queues_) {
    if (queue->Kind() != AVMEDIA_TYPE_AUDIO) continue;
    const auto first = firsts.find(index);
    // Sound of which nothing lies between the landing and the end of the file, as where a seek beyond the end of the
    // sound found none, lies before the landing.
    const std::optional<Time> start = first != firsts.end() ? first->second
                                      : toTheEnd            ? std::optional(std::numeric_limits<Time>::max())
                                                            : std::nullopt;
    after.push_back({.start = start, .wanted = queue->SoundLeadIn()});
  }
  // With long groups, until the pictures tell which of them shows at the target, one that starts a picture's length
  // before it stands for it, as the checks of the landing take it; beyond the last picture, which the end of the file
  // tells, that one shows, whatever length the file states.
  const std::optional<Time> lastStart =
      lastPicture && !unstamped && toTheEnd ? std::optional(TimestampTo100ns(*lastPicture, pictureBase)) : std::nullopt;
  const bool beyondTheLast = beyondTheEnd && lastStart && *lastStart + state_.pictureLength <= target;
  const Time firstFrame = standAlone ? keyStart : beyondTheLast ? *lastStart : target - state_.pictureLength;
  const SoundLook look{.key = keyStart - state_.firstVideoStart,
                       .reach = SoundReach(keyStart, target, firstFrame, after),
                       .last = beyondTheLast ? lastStart : std::nullopt};
  if (look.reach) passOver_ = PassOver{.stream = pictures, .key = *keyStamp};
  return look;
}

std::optional<LegacyInput::Impl::BareLanding> LegacyInput::Impl::BareLandingFor(Time time) const {
  const double rate = video_ ? video_->FrameRate() : 0;
  const std::span<const BareSeekPoint> points = source_.BareSeekPoints();
  if (rate <= 0 || points.empty()) return std::nullopt;
  // Unstamped pictures follow each other by the frame of the rate, in the video's ticks, as from the start.
  const AVRational base = video_->TimeBase();
  const int64_t frame = Time100nsToTimeBase(static_cast<Time>(kSecond / rate), base);
  const auto startOf = [&](const BareSeekPoint& point) { return TimestampTo100ns(point.picture * frame, base); };
  const auto after = std::ranges::upper_bound(points, time, {}, startOf);
  if (after == points.begin()) return std::nullopt;
  const BareSeekPoint& point = *std::prev(after);
  return BareLanding{point.position, startOf(point)};
}

void LegacyInput::Impl::EndOfInput(HRESULT failure) {
  state_.readFailure = failure;
  state_.readProgress.EndRead();
  // Each decoder is drained before its stream ends, and before a failure only where the normal mode's is too.
  for (auto& [index, queue] : queues_) {
    if (const AVStream* stream = queue->Stream(); Succeeded(failure) || (stream && DrainsAtFailedRead(*stream))) {
      ComPtr<MPacket> drain = MPacket::Create();
      drain->Av().stream_index = index;
      queue->PushPacket(std::move(drain), ownInfo_);
    }
    queue->PushPacket(nullptr, ownInfo_);
  }
}

void LegacyInput::Impl::RestartAfterStall() {
  // Without a target, no stream seeks again.
  for (auto& [index, queue] : queues_) queue->Restart(std::nullopt, 0, state_.seekDirection, 0, state_.flushHolds);
  state_.readProgress.Restart();
}

void LegacyInput::Impl::OfferCaptions(const AVStream& stream, const ComPtr<MPacket>& packet) {
  if (!video_ || packet->Av().size <= 0) return;
  const std::span<const uint8_t> data = packet->Payload();
  const int64_t stamp = packet->Av().pts != AV_NOPTS_VALUE ? packet->Av().pts : packet->Av().dts;
  const Time time = TimestampTo100ns(stamp, stream.time_base);

  if (IsCaptionTrack(stream)) {
    const bool isCdp = data.size() > 15 && std::memcmp(data.data() + 4, "ccdp", 4) == 0 &&
                       data[8] == kCdpIdentifier[0] && data[9] == kCdpIdentifier[1];
    if (!isCdp) {
      video_->AddCaptionPairs(data, time);
    } else if (const std::span<const uint8_t> cdp = WholeCdp(data.subspan(8)); !FindCdpCcData(cdp).empty()) {
      video_->AddCaptionBlock(TaggedCdp(cdp), time);
    }
    return;
  }
  if (stream.codecpar->codec_type != AVMEDIA_TYPE_DATA) return;
  std::span<const uint8_t> cdp = WholeCdp(FindCdpHeader(data));
  if (cdp.empty()) cdp = WholeCdp(FindCdpAncPacket(data));
  if (!cdp.empty() && !FindCdpCcData(cdp).empty()) video_->AddCaptionBlock(TaggedCdp(cdp), time);
}

}  // namespace drevo
