// How a stream's queue opens its decoder, and how the decoding thread gives each decoded frame its times.
#include <algorithm>
#include <span>

#include "captions/data/caption_data.h"
#include "core/time/timecode.h"
#include "decoders/ffmpeg/stream_repair.h"
#include "media/ffmpeg/container.h"
#include "media/ffmpeg/format_mapping.h"
#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"
#include "media/format/audio_format.h"
#include "media/format/frame_duration.h"
#include "media/format/pixel_layout.h"
#include "objects/legacy/frame_queue.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/tracks/frame_grid.h"

namespace drevo {
namespace {

constexpr int32_t kDefaultWidth = 720;
constexpr int32_t kDefaultHeight = 608;
constexpr int kMaxErrorsInARow = 16;
/// A frame without a stamp of its own that lies this far from its packet's decoding time takes that instead.
constexpr Time kStampDisagreement = 10 * kSecond;
/// Frames so much before a seek's target are only dropped; a byte seek that landed earlier still is repeated.
constexpr Time kTolerableEarliness = kSecond;
constexpr Time kDefaultFrameDuration = 333'667;
/// How long before a seek's target the sound is kept where there are pictures.
constexpr Time kSoundBeforeTarget = kSecond;

/// The pixel formats that the decoder may choose besides all that the scaler reads.
constexpr AVPixelFormat kPreferredFormats[] = {
    AV_PIX_FMT_YUYV422,      AV_PIX_FMT_BGR24,        AV_PIX_FMT_YUV422P,      AV_PIX_FMT_YUV411P,
    AV_PIX_FMT_UYVY422,      AV_PIX_FMT_ARGB,         AV_PIX_FMT_RGBA,         AV_PIX_FMT_BGRA,
    AV_PIX_FMT_YUVA420P,     AV_PIX_FMT_YUV420P10BE,  AV_PIX_FMT_YUV420P10LE,  AV_PIX_FMT_YUV422P10BE,
    AV_PIX_FMT_YUV422P10LE,  AV_PIX_FMT_YUVA422P,     AV_PIX_FMT_YUVA444P,     AV_PIX_FMT_YUVA444P10BE,
    AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_YUVA420P16BE, AV_PIX_FMT_YUVA420P16LE, AV_PIX_FMT_YUVA422P16BE,
    AV_PIX_FMT_YUVA422P16LE, AV_PIX_FMT_YUVA444P16BE, AV_PIX_FMT_YUVA444P16LE, AV_PIX_FMT_BGR0};

AVPixelFormat ChooseDecoderPixelFormat(AVCodecContext* /*context*/, const AVPixelFormat* offered) {
  for (; *offered != AV_PIX_FMT_NONE; ++offered) {
    if (std::ranges::find(kPreferredFormats, *offered) != std::end(kPreferredFormats) ||
        sws_isSupportedInput(*offered)) {
      return *offered;
    }
  }
  return AV_PIX_FMT_NONE;
}

/// The bits that a sample format is delivered in: floats and doubles become 32-bit integers and bytes 16-bit ones; 0
/// for one that is not delivered.
int32_t DeliveredBits(AVSampleFormat format) {
  switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P: return 16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: return 32;
    default: return 0;
  }
}

/// The earlier of the first index entry and the stream's start, 100 ns on the clock of packets stamped `shift` ticks on
/// from FFmpeg's; 0 when there is neither. An MP3 file's table of contents counts from before its encoder's delay,
/// which its stream's start is after.
Time StartOf(const AVFormatContext& context, const AVStream& stream, AVRational timeBase, int64_t shift) {
  std::optional<Time> start;
  if (avformat_index_get_entries_count(&stream) > 0 && !ContainerOf(context).Is(Container::kMp4) &&
      !ContainerOf(context).Is(Container::kMp3)) {
    start = TimestampTo100ns(avformat_index_get_entry(const_cast<AVStream*>(&stream), 0)->timestamp + shift, timeBase);
  }
  if (stream.start_time != AV_NOPTS_VALUE && !ContainerOf(context).Is(Container::kMxf)) {
    const Time own = TimestampTo100ns(stream.start_time + shift, timeBase);
    start = start ? std::min(*start, own) : own;
  }
  return start.value_or(0);
}

}  // namespace

HRESULT FrameQueue::Open(const ComPtr<AVFormatContextFFM>& holder, int streamIndex, int64_t stampShift,
                         std::u16string_view localPath, bool ownMxf) {
  AVStream* stream = holder->Stream(streamIndex);
  if (!stream) return kErrUnsupportedStream;
  kind_ = stream->codecpar->codec_type;
  if (kind_ != AVMEDIA_TYPE_VIDEO && kind_ != AVMEDIA_TYPE_AUDIO) return kErrUnsupportedStream;
  holder_ = holder;
  stream_ = stream;
  streamIndex_ = streamIndex;
  // The stream's own, for the length and the seeks go by it; the demuxer only counts fields.
  CorrectGxfTimeBase(*holder->Get(), *stream);
  countsFields_ = ContainerOf(*holder->Get()).countsFields;
  timeBase_ = stream->time_base;
  sampleAspect_ = stream->sample_aspect_ratio;
  startTime_ = StartOf(*holder->Get(), *stream, timeBase_, stampShift);
  streamStart_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time + stampShift : AV_NOPTS_VALUE;

  if (const HRESULT result = OpenDecoder(*stream); Failed(result)) return result;
  FormatDescriptor format{};
  const HRESULT described = DescribeOutput(*stream, format);
  delivery_.Relabel([&](FormatDescriptor& own) { own = format; });
  if (Failed(described)) return described;
  delivery_.Describe(timeBase_, frameRate_, sampleAspect_);
  if (kind_ == AVMEDIA_TYPE_AUDIO) {
    leadIn_ = drevo::SoundLeadIn(*stream->codecpar);
    const Time fileStart = -TimestampTo100ns(stampShift, timeBase_);
    // The shift is learnt where the open decodes the start, of a network source as of a local file.
    sound_.Open(SoundPlacement::Of({.format = holder->Get(),
                                    .stream = stream,
                                    .parameters = stream->codecpar,
                                    .fileStart = fileStart,
                                    .runsStart = 0,
                                    .localPath = localPath,
                                    .ownMxf = ownMxf,
                                    .needsStart = false,
                                    .shiftsNetworkStamps = true}),
                timeBase_, streamStart_);
    // Audio can be entered anywhere. An entry added again with the flag takes the place of the one of its time: one
    // that shares its time with another (a header frame that a muxer kept, stamped as the first frame of sound) would
    // take that one's place in the index, which reading would pass over, and is left as it is.
    const int entries = avformat_index_get_entries_count(stream);
    const auto timeOf = [&](int i) { return avformat_index_get_entry(stream, i)->timestamp; };
    for (int i = 0; i < entries; ++i) {
      const AVIndexEntry entry = *avformat_index_get_entry(stream, i);
      const bool shared =
          (i > 0 && timeOf(i - 1) == entry.timestamp) || (i + 1 < entries && timeOf(i + 1) == entry.timestamp);
      if (entry.flags & AVINDEX_KEYFRAME || shared) continue;
      av_add_index_entry(stream, entry.pos, entry.timestamp, entry.size, entry.min_distance, AVINDEX_KEYFRAME);
    }
  }

  open_ = true;
  countsAbort_.Reset();
  HRESULT result = decoder_.Start([this] { return DecodeLoop(); });
  if (Succeeded(result) && kind_ == AVMEDIA_TYPE_VIDEO) result = delivery_.StartThread();
  return result;
}

HRESULT FrameQueue::OpenDecoder(const AVStream& stream) {
  if (stream.codecpar->codec_id == AV_CODEC_ID_NONE) return kErrUnsupportedStream;
  return codec_.Open(*stream.codecpar, timeBase_,
                     [](AVCodecContext& context) { context.get_format = ChooseDecoderPixelFormat; });
}

HRESULT FrameQueue::DescribeOutput(const AVStream& stream, FormatDescriptor& format) {
  const AVCodecContext& context = *codec_.Context();
  if (kind_ == AVMEDIA_TYPE_AUDIO) {
    AudioFormatDesc& audio = format.audio;
    const auto sampleFormat = static_cast<AVSampleFormat>(context.sample_fmt);
    audio = {.channels = context.ch_layout.nb_channels,
             .sampleRate = context.sample_rate,
             .bitsPerSample = DeliveredBits(sampleFormat)};
    if (audio.bitsPerSample == 0) return kErrUnsupportedStream;
    const bool usable = audio.channels >= 1 && audio.channels <= kMaxAudioChannels &&
                        audio.sampleRate >= kMinSampleRate && audio.bitsPerSample <= 32;
    return usable ? S_OK : kErrUnsupportedFormat;
  }

  VideoFormatDesc& video = format.video;
  if (PixelFormatToFourcc(context.pix_fmt) == 0) return kErrUnsupportedStream;
  video.fourcc = kFourccUYVY;
  // FFmpeg knows the coded size only once it has decoded, but the stream's size from the start.
  video.width = context.width > 0 ? context.width : context.coded_width > 0 ? context.coded_width : kDefaultWidth;
  video.height = context.height > 0 ? context.height : context.coded_height > 0 ? context.coded_height : kDefaultHeight;
  video.rowBytes = GetRowBytes(video.fourcc, video.width);
  FillVideoFormatFromStream(video, stream, nullptr);
  video.rate = frameRate_ = holder_->DetectFrameRate(stream, kDefaultFrameRate);
  const bool custom = video.formatId <= eMVF_Custom;
  if (video.formatId == eMVF_Disabled || (custom && (video.width <= 0 || video.height == 0 || video.rowBytes == 0))) {
    return kErrUnsupportedFormat;
  }
  return S_OK;
}

void FrameQueue::StartGopTimecode(int64_t code) {
  const double rate = frameRate_ > 0 ? frameRate_ : kDefaultFrameRate;
  tracker_.Start(GopTimecodeToFrames(code, rate), rate, IsDropFrameGopTimecode(code));
}

int64_t FrameQueue::GopFrameTime(int64_t frames) const {
  const auto offset = static_cast<Time>(std::llround(static_cast<double>(frames) * kSecond / tracker_.Rate()));
  return Time100nsToTimeBase(offset + input_.firstVideoStart, timeBase_);
}

HRESULT FrameQueue::CheckGopSeek(int64_t groupTime, DecodeState& state) {
  const Time margin = input_.seekMargin;
  const Time difference = TimestampTo100ns(groupTime - state.target, timeBase_);
  const Time above = margin >= 1 ? FrameRateToDuration(frameRate_, kDefaultFrameDuration) : kSecond * 10;
  const Time below = -std::max(2 * margin, kSecond * 10);
  if (difference >= below && difference < above) {
    state.start = -1;
    return S_OK;
  }
  const int64_t key = std::max<int64_t>(state.target - Time100nsToTimeBase(margin, timeBase_), 0);
  const int64_t estimate = estimator_.Estimate(key, state.start, groupTime);
  SeekAgain(state.request, std::max<Time>(TimestampTo100ns(state.start, timeBase_) - input_.firstVideoStart, 0),
            TimestampTo100ns(state.target - estimate, timeBase_) - margin, false, kNoTime);
  return kErrSeeking;
}

void FrameQueue::SeekAgain(uint64_t request, Time target, Time extraMargin, bool backOff, Time picture) {
  if (!input_.reseek) return;
  input_.reseek(request, target, extraMargin, backOff, picture, [this] {
    const std::scoped_lock lock(packetLock_);
    const size_t dropped = packets_.Flush();
    // They come no more, also where the seek fails and no restart of the reading follows.
    if (kind_ == AVMEDIA_TYPE_AUDIO) input_.readProgress.SoundDropped(name_, dropped);
  });
}

void FrameQueue::CountError() {
  if (errorCount_ < 0 || ++errorCount_ <= kMaxErrorsInARow) return;
  errorCount_ = -1;
  delivery_.NotifyStreamEndOf(decodedGeneration_);
  discontinuity_ = true;
}

void FrameQueue::DecodeQueued(const ComPtr<MPacket>& packet, DecodeState& state) {
  const AVPacket& av = packet->Av();
  if (kind_ == AVMEDIA_TYPE_VIDEO) {
    if (const std::span<const uint8_t> atsc = FindA53CcData(packet->Payload()); !atsc.empty()) {
      const int64_t key = av.pts != AV_NOPTS_VALUE ? av.pts : av.dts;
      const std::scoped_lock lock(captionLock_);
      captions_[key].assign(atsc.begin(), atsc.end());
    }
    if (UsesGopTimecodes()) {
      const std::optional<int64_t> code = FindGopTimecode(packet->Payload());
      const std::optional<int64_t> frames = code ? tracker_.Push(*code) : std::nullopt;
      if (frames && input_.seekTimecode && state.target >= 0 && state.start >= 0 &&
          CheckGopSeek(GopFrameTime(*frames), state) == kErrSeeking) {
        state.blocked = true;
        return;
      }
    }
    // A guess by bytes that finds the stamps starting again from 0 has met stamps that do not tell the time; where they
    // start at 0, or the seek began at the start, it has met the first packet.
    if (state.target > 0 && av.dts == 0 && SeeksByBytes(input_.bytesSeek) && startTime_ > 0 &&
        TimestampTo100ns(state.start, timeBase_) > input_.firstVideoStart) {
      input_.bytesSeek = ByteSeeking::kRetiming;
    }
  }

  const bool drains = av.size == 0;
  if (!drains && SkipsBeforeKey(av, state)) return;
  AVFramePtr frame;
  // At the end the decoder gives out what it holds back: a sound decoder on frame threads (FLAC's) holds a block for
  // each thread. Those blocks keep the stamps of their packets, and are timed like any other: they join on from the
  // one before, as they do from the start, unless their stamps put them beyond a hole.
  const auto drainSound = [&] {
    frame = codec_.DrainFrame();
    return frame ? kErrTryAgain : S_FALSE;
  };
  HRESULT result = S_OK;
  if (kind_ == AVMEDIA_TYPE_VIDEO) {
    const AVCodecContext& context = *codec_.Context();
    if (!drains) {
      references_.Note(context.codec_id, {context.extradata, static_cast<size_t>(std::max(context.extradata_size, 0))},
                       packet->Payload(), av.pts, av.dts);
      lossLetOut_.Note(*packet);
    }
    result = codec_.TryDecodeVideo(av, frame);
  } else if (drains) {
    result = drainSound();
  } else {
    SoundTiming::Prepared prepared;
    result =
        codec_.TryDecodeAudio(sound_.Prepare(av, state.packets, discontinuity_, *codec_.Context(), prepared), frame);
    if (result == E_FAIL && state.packets == 0) sound_.FirstFailed(av);
  }
  const bool endsUnheard = drains && state.packets == 0 && kind_ == AVMEDIA_TYPE_AUDIO;
  ++state.packets;
  for (;;) {
    if (result == E_FAIL) CountError();
    if (!frame) {
      if (endsUnheard && SeeksAgainForSoundBeforeTheEnd(state)) state.blocked = true;
      return;
    }
    errorCount_ = 0;

    FrameTimeRecord time;
    int32_t samples = frame->nb_samples;
    const HRESULT timed = kind_ != AVMEDIA_TYPE_VIDEO    ? TimeAudio(*frame, state, time, samples)
                          : lossLetOut_.IsLetOut(*frame) ? S_FALSE
                                                         : TimeVideo(*frame, state, time);
    if (timed == kErrSeeking) {
      state.blocked = true;
      return;
    }
    if (timed == S_OK && kind_ == AVMEDIA_TYPE_VIDEO) {
      if (ShowVideo(std::exchange(frame, nullptr), time, state) == kErrSeeking) state.blocked = true;
    } else if (timed == S_OK) {
      const int64_t target = std::exchange(state.target, -1);
      state.start = -1;
      if (delivery_.DeliverAudio(time, *frame, samples, target, decodedGeneration_) == kErrSeeking) {
        state.blocked = true;
      }
    }
    // A receiver that answers kErrSeeking wants none of the frames that the decoder still holds, even where no seek
    // follows, as where reverse play has reached the start: the next would pass for one of a new position.
    if (state.blocked || IsSeekPending() || !decoder_.ShouldRun()) return;

    if (kind_ == AVMEDIA_TYPE_AUDIO) {
      if (result != kErrTryAgain) return;
      result = drains ? drainSound() : codec_.TryDecodeAudio(av, frame);
    } else if (drains) {
      result = codec_.TryDecodeVideo(av, frame);
    } else {
      frame = codec_.TakeFrame();
    }
  }
}

Time FrameQueue::StampSlack() const { return StampSlackOf(TimestampTo100ns(1, timeBase_)); }

bool FrameQueue::AlignToRate(FrameTimeRecord& time) const {
  if (frameRate_ <= 0) return false;
  const FrameGrid grid{.duration = kSecond / frameRate_, .hasVideo = true};
  const Time tick = TimestampTo100ns(1, timeBase_);
  const Time start = grid.AlignStamp(time.start, tick);
  time.stop = std::max(grid.AlignStamp(time.stop, tick), start + 1);
  return std::exchange(time.start, start) != start;
}

HRESULT FrameQueue::ShowVideo(AVFramePtr frame, FrameTimeRecord time, DecodeState& state) {
  // Stamps that a coarse time base rounded, as Matroska's milliseconds, go back onto the grid of the rate, as the
  // reader puts them: the sound of a picture is that of its true interval.
  const bool aligned = AlignToRate(time);
  if (state.target >= 0) {
    // A picture shows from its own start to the next one's, and counts from a tick of its stamps before its start,
    // because containers round their stamps. The target went down to a tick, on which every stamp lies; a picture
    // moved onto the grid lies between ticks, and is held against the target as it was asked for.
    const Time ticks = std::max<Time>(TimestampTo100ns(state.target, timeBase_) - input_.firstVideoStart, 0);
    const bool asAsked = aligned && LastTimestampAtOrBefore(state.asked, timeBase_) == state.target;
    const Time target = asAsked ? std::max<Time>(state.asked - input_.firstVideoStart, 0) : ticks;
    if (time.start <= target + StampSlack()) {
      if (candidate_) time.flags |= candidate_->time.flags & kFrameDiscontinuity;
      candidate_ = Candidate{std::move(frame), time};
      return S_FALSE;
    }
    if (candidate_ && SeeksAgainForSoundOf(candidate_->time.start, state)) return kErrSeeking;
    state.target = -1;
    state.start = -1;
    if (const HRESULT held = DeliverCandidate(time.start); held == kErrSeeking || IsSeekPending()) return held;
  }
  AddSideCarPairs(time);
  return delivery_.DeliverVideo(time, *frame, TakeCaptionsFor(frame->best_effort_timestamp), seekDirection_ < 0,
                                decodedGeneration_);
}

HRESULT FrameQueue::DeliverCandidate(std::optional<Time> next) {
  if (!candidate_) return S_OK;
  Candidate held = std::move(*std::exchange(candidate_, std::nullopt));
  if (next && *next > held.time.start) held.time.stop = *next;
  AddSideCarPairs(held.time);
  return delivery_.DeliverVideo(held.time, *held.frame, TakeCaptionsFor(held.frame->best_effort_timestamp),
                                seekDirection_ < 0, decodedGeneration_);
}

void FrameQueue::AddSideCarPairs(const FrameTimeRecord& time) {
  SideCarCaptions* sideCars = input_.sideCars.get();
  if (!sideCars || !sideCars->scc.HasEntries()) return;
  // Due is what lies before the frame's start or at it.
  const bool rewind = time.flags & kFrameDiscontinuity;
  const std::optional<SccStore::Entry> due = sideCars->scc.GetDueSccEntry(rewind, time.start + 1);
  // The store counts on the input's time line, the captions on the stream's.
  if (due) AddCaptionPairs(due->pairs, time.start + input_.firstVideoStart);
}

bool FrameQueue::TakeDiscontinuity(FrameTimeRecord& time) {
  const bool taken = discontinuity_.exchange(false);
  if (taken) {
    time.flags = (time.flags | kFrameDiscontinuity) & ~kFrameRepeatMask;
  } else {
    time.flags &= ~kFrameDiscontinuity;
  }
  return taken;
}

HRESULT FrameQueue::TimeAudio(const AVFrame& frame, const DecodeState& state, FrameTimeRecord& time, int32_t& samples) {
  const bool retimed = input_.bytesSeek == ByteSeeking::kRetiming;
  const SoundTiming::Seek seek{.target = state.target,
                               .keptBefore = input_.hasPictures && !retimed ? SoundKeptBeforeTarget(state) : 0,
                               .retimed = retimed,
                               .origin = input_.firstVideoStart};
  return sound_.TimeBlock(
      frame, seek, time, samples, [&](int64_t at) { return SeeksAgainForLateSound(at, state); },
      [this](FrameTimeRecord& flagged) { return TakeDiscontinuity(flagged); });
}

bool FrameQueue::SeeksAgainForLateLanding(std::optional<int64_t> at, const DecodeState& state) {
  if (state.target < 0 || state.reached || UsesGopTimecodes() || !CanSeekFurtherBack()) return false;
  // Without a picture the seek landed beyond the last.
  const Time late = at ? TimestampTo100ns(*at - state.target, timeBase_) : 0;
  if ((at && late <= StampSlack()) || BeganAtTheStart(state)) return false;
  // Each try goes back more than twice as far as the last, so that few reach even the start of a long file.
  return SeekAgainFromFurtherBack(state, std::max<Time>(input_.seekMarginExtra, 0) + late, kNoTime);
}

Time FrameQueue::SoundKeptBeforeTarget(const DecodeState& state) const {
  // A seek made again for a picture that starts earlier keeps the sound of all of it, which is no more than it needs:
  // a file of one long group would fill the packer's buffer with the sound from where the seek landed.
  const Time picture = input_.pictureAgain;
  if (picture == kNoTime) return kSoundBeforeTarget;
  const Time target = TimestampTo100ns(state.target, timeBase_) - input_.firstVideoStart;
  return std::max(kSoundBeforeTarget, target - picture + leadIn_);
}

bool FrameQueue::SeeksAgainForLateSound(int64_t at, const DecodeState& state) {
  if (input_.backingOff || !CanSeekFurtherBack()) return false;
  // Nothing lies before the stream's first block, nor before the start that a seek began at.
  const Time stamp = TimestampTo100ns(at, timeBase_);
  if (stamp <= startTime_ + kStampSlack || BeganAtTheStart(state)) return false;
  // The decoder gives its sound right from a lead-in after its first block on.
  const Time heard = stamp + leadIn_ - input_.firstVideoStart;
  // Until the pictures tell which of them shows at the target, one that starts a picture's length before it stands for
  // it; a longer one, as of a variable rate, starts earlier still. Without pictures the target is the start of the
  // block asked for, from which the sound must be heard.
  const Time target = TimestampTo100ns(state.target, timeBase_) - input_.firstVideoStart;
  const Time shown = state.seek > 0 ? input_.landing.SoundHeardFrom(state.seek, heard) : 0;
  const Time late = std::max(heard - (target - input_.pictureLength), shown);
  return late > kStampSlack && SeekAgainFromFurtherBack(state, late, heard - late);
}

bool FrameQueue::SeeksAgainForSoundOf(Time pictureStart, const DecodeState& state) {
  if (state.seek == 0 || input_.backingOff || !CanSeekFurtherBack()) return false;
  Time late = input_.landing.PictureStarts(state.seek, pictureStart);
  // The first picture's sound, and whatever else lies before it in the file, decode as they do from the start, which
  // only a seek to the start reads, however long that picture lasts.
  if (pictureStart <= StampSlack() && !BeganAtTheStart(state))
    late = std::max(late, state.asked - input_.firstVideoStart);
  return late > kStampSlack && SeekAgainFromFurtherBack(state, late, pictureStart);
}

bool FrameQueue::SeeksAgainForSoundBeforeTheEnd(const DecodeState& state) {
  if (state.target < 0 || state.seek == 0 || input_.backingOff || !CanSeekFurtherBack() || BeganAtTheStart(state)) {
    return false;
  }
  const Time longest = sound_.LongestBlock();
  if (longest > 0 && longest <= kLongSoundBlock) return false;
  return SeekAgainFromFurtherBack(state, longest, kNoTime);
}

bool FrameQueue::SkipsBeforeKey(const AVPacket& packet, DecodeState& state) {
  if (kind_ != AVMEDIA_TYPE_VIDEO || state.keyFed) return false;
  state.keyFed = (packet.flags & AV_PKT_FLAG_KEY) || state.target < 0 || BeganAtTheStart(state);
  // The pictures before the first key picture after a seek into the file are left out as they come (TimeVideo), but
  // FFmpeg's HEVC decoder, given theirs, numbers the pictures after that key picture wrongly and gives them out in the
  // order of their decoding, so that each one that shows before a picture decoded ahead of it would be left out as
  // late: its packets go in from that key picture on.
  return !state.keyFed && codec_.Context()->codec_id == AV_CODEC_ID_HEVC;
}

bool FrameQueue::CanSeekFurtherBack() const { return input_.reseek && input_.bytesSeek != ByteSeeking::kRetiming; }

bool FrameQueue::BeganAtTheStart(const DecodeState& state) const {
  return TimestampTo100ns(state.start, timeBase_) <= input_.firstVideoStart;
}

bool FrameQueue::SeekAgainFromFurtherBack(const DecodeState& state, Time late, Time pictureStart) {
  // Once for each request: the seek goes back by as much as it came late, and a second more.
  SeekAgain(state.request, std::max<Time>(state.asked - input_.firstVideoStart, 0),
            std::max<Time>(input_.seekMarginExtra, 0) + late + kSecond, true, pictureStart);
  return true;
}

HRESULT FrameQueue::TimeVideo(const AVFrame& frame, DecodeState& state, FrameTimeRecord& time) {
  const double rate = frameRate_;
  const int64_t frameDuration = rate > 0 ? Time100nsToTimeBase(static_cast<Time>(kSecond / rate), timeBase_) : 0;

  int64_t at = frame.best_effort_timestamp;
  if (frame.pts == AV_NOPTS_VALUE && frame.pkt_dts != AV_NOPTS_VALUE && at != AV_NOPTS_VALUE &&
      std::abs(TimestampTo100ns(at - frame.pkt_dts, timeBase_)) > kStampDisagreement) {
    at = frame.pkt_dts;
  }
  // A reference picture without a stamp of its own shows where the decoder's hold or its group puts it.
  const Time frameLength = rate > 0 ? static_cast<Time>(kSecond / rate) : 0;
  if (const std::optional<int64_t> start =
          references_.StartOf(frame, codec_.IsDraining(), timeBase_, frameLength, lastDecodedStart_)) {
    at = *start;
  }
  if (at != AV_NOPTS_VALUE) lastDecodedStart_ = at;
  const bool byGroups = UsesGopTimecodes();
  // The frame count of the frame's group time code, or -1.
  const int64_t groupFrame = byGroups ? tracker_.Pop(frame.pict_type == AV_PICTURE_TYPE_I).value_or(-1) : -1;
  if (byGroups && input_.seekTimecode) {
    // The group time codes, not the stamps, place the frames.
    if (groupFrame < 0) return S_FALSE;
    at = GopFrameTime(groupFrame - tracker_.First());
  }
  if (at != AV_NOPTS_VALUE) at += timeOffset_;

  // Pictures decoded after a seek into the file and before its first key picture are made of what the decoder last
  // held, as they are where a guess by bytes lands on an Ogg page within a group.
  if (state.target >= 0 && !state.keyed) {
    if (!frame.key_frame && TimestampTo100ns(state.start, timeBase_) > input_.firstVideoStart) return S_FALSE;
    state.keyed = true;
  }
  // A seek lands on the last key frame by its target, or else well before it; one that lands after it, as a guess by
  // bytes or an index that a cut file lacks may, would give a picture that does not show at the target.
  if (state.target >= 0 && at != AV_NOPTS_VALUE && !state.reached) {
    if (TimestampTo100ns(at - state.target, timeBase_) <= StampSlack()) {
      state.reached = true;
    } else if (SeeksAgainForLateLanding(at, state)) {
      return kErrSeeking;
    }
  }

  if (state.target >= 0 && at != AV_NOPTS_VALUE && at + std::max<int64_t>(frameDuration * 9 / 10, 1) <= state.target) {
    estimator_.Reset(stream_->duration >= 1 ? stream_->duration : INT64_MAX);
    const Time gap = TimestampTo100ns(state.target - at, timeBase_);
    if (input_.bytesSeek == ByteSeeking::kRetiming && !byGroups) {
      timeOffset_ = state.target - at;
      at = state.target;
    } else if (!(!SeeksByBytes(input_.bytesSeek) || input_.backingOff ||
                 gap <= input_.seekMargin + input_.soundLeadIn + kTolerableEarliness)) {
      SeekAgain(state.request, std::max<Time>(state.asked - input_.firstVideoStart, 0),
                input_.seekMarginExtra - gap / 2, false, kNoTime);
      return kErrSeeking;
    }
    // Otherwise it is timed like any: whether it still shows at the target, the next picture's start tells.
  }

  // A picture that the drain at the end gives out without a stamp, first after a seek, shows where the pictures before
  // it end, which only they tell: the decoder let out no picture with a stamp from the group that the seek landed on,
  // as from a short last group whose pictures are reordered behind decoding stamps alone (H.264 in AVI). The seek goes
  // back further, to pictures that carry their stamps.
  if (at == AV_NOPTS_VALUE && frame.pkt_dts == AV_NOPTS_VALUE && codec_.IsDraining() && discontinuity_ &&
      state.target >= 0 && !input_.landsOnCountedPictures && SeeksAgainForLateLanding(std::nullopt, state)) {
    return kErrSeeking;
  }
  const bool discontinuity = TakeDiscontinuity(time);
  if (at != AV_NOPTS_VALUE) {
    // From the start on, the first picture shows at 0 whatever its stamp, as it does in play from the start.
    const int64_t origin = Time100nsToTimeBase(input_.firstVideoStart, timeBase_);
    if (discontinuity && state.target >= 0 && state.target <= origin && at > origin) at = origin;
  } else if (discontinuity) {
    // After a seek to the start, an unstamped picture is the first, and after one to a picture that the open counted,
    // that one; elsewhere it is taken to show at the target.
    const bool fromTheStart = state.target >= 0 && TimestampTo100ns(state.start, timeBase_) <= input_.firstVideoStart;
    if (fromTheStart) {
      at = Time100nsToTimeBase(input_.firstVideoStart, timeBase_);
    } else {
      at = state.target >= 0 && input_.landsOnCountedPictures ? state.start : std::max<int64_t>(state.target, 0);
    }
  } else {
    // A picture without a stamp follows the one before once that one's own duration is over.
    at = (lastTime_ == AV_NOPTS_VALUE ? 0 : lastTime_) + (lastDuration_ > 0 ? lastDuration_ : frameDuration);
  }
  lastTime_ = at;
  // GXF counts fields, and states the duration of one for each picture.
  const int64_t statedDuration = countsFields_ ? 0 : frame.pkt_duration;
  lastDuration_ = statedDuration;
  if (frame.pict_type != AV_PICTURE_TYPE_NONE) time.flags |= uint32_t{frame.pict_type} << kFramePictureTypeShift;

  time.start = std::max<Time>(TimestampTo100ns(at, timeBase_) - input_.firstVideoStart, 0);
  // Until the next picture's start is known, a picture lasts for its own duration.
  Time ownDuration = statedDuration > 0 ? TimestampTo100ns(statedDuration, timeBase_) : 0;
  // A muxer may give each picture of MPEG-2 with repeated fields one field's duration, where it shows for as many
  // fields as its header says.
  const AVCodecContext& context = *codec_.Context();
  if (ownDuration > 0 && context.codec_id == AV_CODEC_ID_MPEG2VIDEO && context.framerate.num > 0 &&
      context.framerate.den > 0) {
    const AVRational field = {context.framerate.den, 2 * context.framerate.num};
    ownDuration = std::max(ownDuration, TimestampTo100ns(2 + frame.repeat_pict, field));
  }
  time.stop = time.start + (ownDuration > 0 ? ownDuration : rate > 0 ? std::llround(kSecond / rate) : 1);
  // Without a length of its own, a picture shows until its stream ends, where that comes sooner: at a variable rate the
  // frame of the average rate is no picture's, and would carry the last one beyond the stream.
  if (ownDuration <= 0 && timeOffset_ == 0 && stream_->start_time != AV_NOPTS_VALUE && stream_->duration > 0) {
    const Time end = TimestampTo100ns(stream_->start_time + stream_->duration, timeBase_) - input_.firstVideoStart;
    if (end > time.start && end < time.stop) time.stop = end;
  }
  const double labelDuration = rate > 0 ? kSecond / rate : 100'000;
  time.timecode = groupFrame >= 0
                      ? FramesToTimecode(static_cast<int32_t>(groupFrame), tracker_.Rate(), tracker_.DropFrame())
                      : TimecodeAt(time.start, labelDuration, input_.startTimecode);
  return S_OK;
}

}  // namespace drevo
