// How a stream's queue opens its decoder, and how the decoding thread takes each packet to it and each decoded frame
// through its timing to the delivery.
#include <algorithm>
#include <span>

#include "captions/data/caption_data.h"
#include "decoders/ffmpeg/stream_repair.h"
#include "media/ffmpeg/container.h"
#include "media/ffmpeg/format_mapping.h"
#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"
#include "media/format/audio_format.h"
#include "media/format/pixel_layout.h"
#include "objects/legacy/frame_queue.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/tracks/frame_grid.h"

namespace drevo {
namespace {

constexpr int32_t kDefaultWidth = 720;
constexpr int32_t kDefaultHeight = 608;
constexpr int kMaxErrorsInARow = 16;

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
  timeBase_ = stream->time_base;
  sampleAspect_ = stream->sample_aspect_ratio;
  startTime_ = StartOf(*holder->Get(), *stream, timeBase_, stampShift);
  streamStart_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time + stampShift : AV_NOPTS_VALUE;

  if (const HRESULT result = OpenDecoder(*stream); Failed(result)) return result;
  if (const AVCodecContext& context = *codec_.Context(); kind_ == AVMEDIA_TYPE_VIDEO) {
    seekOverrun_ = context.active_thread_type == FF_THREAD_FRAME ? std::max(context.thread_count, 1) : 1;
  }
  FormatDescriptor format{};
  const HRESULT described = DescribeOutput(*stream, format);
  delivery_.Relabel([&](FormatDescriptor& own) { own = format; });
  if (Failed(described)) return described;
  delivery_.Describe(timeBase_, frameRate_, sampleAspect_);
  pictures_.Open(*stream, frameRate_, ContainerOf(*holder->Get()).countsFields);
  if (kind_ == AVMEDIA_TYPE_AUDIO) {
    leadIn_ = drevo::SoundLeadIn(*stream->codecpar);
    const Time fileStart = -TimestampTo100ns(stampShift, timeBase_);
    // The shift is learnt where the open decodes the start, of a network source as of a local file.
    SoundPlacement placement = SoundPlacement::Of({.format = holder->Get(),
                                                   .stream = stream,
                                                   .parameters = stream->codecpar,
                                                   .fileStart = fileStart,
                                                   .runsStart = 0,
                                                   .localPath = localPath,
                                                   .ownMxf = ownMxf,
                                                   .needsStart = false,
                                                   .shiftsNetworkStamps = true});
    soundStartTold_ = placement.PlacedStartTold();
    sound_.Open(std::move(placement), timeBase_, streamStart_);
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

  landing_.Open(timeBase_, startTime_, leadIn_);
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
    if (pictures_.FollowGroups(*packet, state) == kErrSeeking) {
      state.blocked = true;
      return;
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
  // What follows a step's picture is not shown backwards, and the drained decoder lacks its references.
  if (kind_ == AVMEDIA_TYPE_VIDEO && stepSpent_) return;
  if (kind_ == AVMEDIA_TYPE_VIDEO && !drains)
    codec_.SetDiscard(LeavesOut(*packet, state) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT);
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
    if (!drains) pictures_.NoteFed(*packet);
    result = codec_.TryDecodeVideo(av, frame);
    if (!drains && EndsStepBack(*packet, state)) {
      codec_.Drain();
      if (!frame) frame = codec_.TakeFrame();
      if (frame) result = S_OK;
    }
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
      if (endsUnheard && landing_.ForSoundBeforeTheEnd(state, sound_.LongestBlock())) state.blocked = true;
      return;
    }
    errorCount_ = 0;

    FrameTimeRecord time;
    int32_t samples = frame->nb_samples;
    const HRESULT timed = kind_ != AVMEDIA_TYPE_VIDEO  ? TimeAudio(*frame, state, time, samples)
                          : pictures_.IsLetOut(*frame) ? S_FALSE
                                                       : pictures_.TimePicture(*frame, state, time);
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

HRESULT FrameQueue::ShowVideo(AVFramePtr frame, FrameTimeRecord time, DecodeState& state) {
  // Stamps that a coarse time base rounded, as Matroska's milliseconds, go back onto the grid of the rate, as the
  // reader puts them: the sound of a picture is that of its true interval.
  const bool aligned = pictures_.AlignToRate(time);
  if (state.target >= 0) {
    // A picture shows from its own start to the next one's, and counts from a tick of its stamps before its start,
    // because containers round their stamps. The target went down to a tick, on which every stamp lies; a picture
    // moved onto the grid lies between ticks, and is held against the target as it was asked for.
    const Time ticks = TargetTicks(state);
    const bool asAsked = aligned && LastTimestampAtOrBefore(state.asked, timeBase_) == state.target;
    const Time target = asAsked ? std::max<Time>(state.asked - input_.firstVideoStart, 0) : ticks;
    if (time.start <= target + landing_.StampSlack()) {
      if (candidate_) time.flags |= candidate_->time.flags & kFrameDiscontinuity;
      candidate_ = Candidate{std::move(frame), time};
      return S_FALSE;
    }
    if (candidate_ && landing_.ForSoundOf(candidate_->time.start, state)) return kErrSeeking;
    state.target = -1;
    state.start = -1;
    if (const HRESULT held = DeliverCandidate(time.start); held == kErrSeeking || IsSeekPending()) return held;
  }
  AddSideCarPairs(time);
  // The picture before this one ends where the first picture left out after it would have started.
  const std::optional<Time> previousEnd = lastShown_ != kNoTime ? wanted_.LeftOutAfter(lastShown_) : std::nullopt;
  lastShown_ = time.start;
  return delivery_.DeliverVideo(time, *frame, TakeCaptionsFor(frame->best_effort_timestamp), seekDirection_ < 0,
                                decodedGeneration_, previousEnd.value_or(kNoTime));
}

HRESULT FrameQueue::DeliverCandidate(std::optional<Time> next) {
  if (!candidate_) return S_OK;
  Candidate held = std::move(*std::exchange(candidate_, std::nullopt));
  if (next && *next > held.time.start) held.time.stop = *next;
  lastShown_ = held.time.start;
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

HRESULT FrameQueue::TimeAudio(const AVFrame& frame, const DecodeState& state, FrameTimeRecord& time, int32_t& samples) {
  const bool retimed = input_.bytesSeek == ByteSeeking::kRetiming;
  const SoundTiming::Seek seek{.target = state.target,
                               .keptBefore = input_.hasPictures && !retimed ? landing_.SoundKeptBeforeTarget(state) : 0,
                               .retimed = retimed,
                               .origin = input_.firstVideoStart};
  return sound_.TimeBlock(
      frame, seek, time, samples, [&](const SoundTiming::Start& start) { return landing_.ForLateSound(start, state); },
      [this](FrameTimeRecord& flagged) { return TakeDiscontinuity(discontinuity_, flagged); });
}

bool FrameQueue::SkipsBeforeKey(const AVPacket& packet, DecodeState& state) {
  if (kind_ != AVMEDIA_TYPE_VIDEO || state.keyFed) return false;
  state.keyFed = (packet.flags & AV_PKT_FLAG_KEY) || state.target < 0 || landing_.BeganAtTheStart(state);
  // The pictures before the first key picture after a seek into the file are left out as they come (TimeVideo), but
  // FFmpeg's HEVC decoder, given theirs, numbers the pictures after that key picture wrongly and gives them out in the
  // order of their decoding, so that each one that shows before a picture decoded ahead of it would be left out as
  // late: its packets go in from that key picture on.
  return !state.keyFed && codec_.Context()->codec_id == AV_CODEC_ID_HEVC;
}

void FrameQueue::TakeSteps(std::optional<std::optional<StepGrid>> told) {
  if (!told) return;
  if (!*told) return wanted_.WantAll();
  wanted_.WantAtSteps({.first = (*told)->first, .step = (*told)->step, .slack = landing_.StampSlack()});
}

Time FrameQueue::TargetTicks(const DecodeState& state) const {
  return std::max<Time>(TimestampTo100ns(state.target, timeBase_) - input_.firstVideoStart, 0);
}

bool FrameQueue::EndsStepBack(const MPacket& packet, const DecodeState& state) {
  // A step backwards shows the picture at its target, which the one after it ends, and the next step seeks afresh.
  // Frame threads would hold both back until as many packets again have gone in. Forward play goes on from the step,
  // and only stamps that place each picture before it is decoded tell where the run ends.
  const AVCodecContext& context = *codec_.Context();
  if (seekDirection_ >= 0 || state.target < 0 || stepSpent_ || context.active_thread_type != FF_THREAD_FRAME ||
      pictures_.CountsOnFromThePictureBefore() || pictures_.UsesGopTimecodes() ||
      input_.bytesSeek == ByteSeeking::kRetiming) {
    return false;
  }
  const AVPacket& av = packet.Av();
  const Time start = pictures_.StartOf(av);
  const std::optional<PictureSpan> span =
      start == kNoTime ? std::nullopt : std::optional(PictureSpan{start, TimestampTo100ns(av.duration, timeBase_)});
  // The picture held against the target is the last that starts by it, as it was asked for or as its tick tells.
  const Time asked = std::max<Time>(state.asked - input_.firstVideoStart, 0);
  const Time until = std::max(TargetTicks(state), asked) + landing_.StampSlack();
  const size_t reordered = PictureRun::HeldBack(context.has_b_frames, stream_->codecpar->video_delay);
  stepSpent_ = stepBack_.Take(span, true, !codec_.WithholdsLastFed(), reordered, until, kNoTime).has_value();
  return stepSpent_;
}

bool FrameQueue::LeavesOut(const MPacket& packet, const DecodeState& state) {
  // A seek looks for the picture that shows at its target, and the one after it tells where that one ends.
  if (wanted_.WantsAll() || state.target >= 0 || pictures_.CountsOnFromThePictureBefore()) return false;
  return wanted_.IsUnwanted(pictures_.StartOf(packet.Av()));
}

}  // namespace drevo
