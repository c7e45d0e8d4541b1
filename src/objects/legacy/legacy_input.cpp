#include "objects/legacy/legacy_input.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/text/paths.h"
#include "core/time/timecode.h"
#include "media/ffmpeg/container.h"
#include "media/ffmpeg/open_input.h"
#include "media/ffmpeg/startup.h"
#include "media/ffmpeg/time_base.h"
#include "objects/legacy/input_impl.h"
#include "objects/legacy/track_choice.h"
#include "platform/com/errors.h"
#include "platform/sync/thread_pool.h"
#include "platform/text/utf.h"
#include "props/copy.h"
#include "props/props.h"
#include "reader/sources/context_factory.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/sources/open_abort.h"
#include "reader/sources/stream_publication.h"
#include "reader/tracks/frame_grid.h"
#include "reader/tracks/track_selection.h"

namespace drevo {
namespace {

constexpr int32_t kPacketLimit = 32;
constexpr int32_t kImagePacketLimit = 8;
constexpr Time kDefaultFrameDuration = 333'667;
constexpr Time kUnknownNetworkLength = 3600 * kSecond;
constexpr double kRateTolerance = 0.05;

/// The streams of the one program that a transport stream of several is restricted to; nothing for no restriction.
std::optional<std::vector<int>> ProgramStreams(AVFormatContext& context, const XMLNodePtr& options) {
  if (context.nb_programs <= 1) return std::nullopt;
  const int32_t byIndex = Get(options, u"ts_program", -1);
  const int32_t byNumber = Get(options, u"ts_program_num", -1);
  const AVProgram* program = nullptr;
  if (byNumber >= 0) return std::nullopt;
  if (byIndex >= 0) {
    program = context.programs[std::min<unsigned>(byIndex, context.nb_programs - 1)];
  } else {
    const int video = av_find_best_stream(&context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) program = av_find_program_from_stream(&context, nullptr, video);
  }
  if (!program) return std::nullopt;
  std::vector<int> streams;
  bool playable = false;
  for (unsigned i = 0; i < program->nb_stream_indexes; ++i) {
    const unsigned index = program->stream_index[i];
    if (index >= context.nb_streams) continue;
    streams.push_back(static_cast<int>(index));
    const AVMediaType type = context.streams[index]->codecpar->codec_type;
    playable |= type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
  }
  return playable ? std::optional(std::move(streams)) : std::nullopt;
}

int32_t CountStreams(const AVFormatContext& context, AVMediaType type, const std::optional<std::vector<int>>& only) {
  int32_t count = 0;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const bool allowed = !only || std::ranges::find(*only, static_cast<int>(i)) != only->end();
    count += allowed && context.streams[i]->codecpar->codec_type == type;
  }
  return count;
}

}  // namespace

HRESULT LegacyInput::Impl::Open(std::u16string_view path, XMLNodePtr options, LegacyOpenShared& shared,
                                Time startOffset, const Deadline& deadline) {
  InitMediaLibrariesOnce();
  Close();
  state_.stopping = false;
  ownInfo_ = InfoNode();
  // Told as the normal mode tells it: missing, out of reach, out of time, or read by nothing.
  if (const HRESULT result = source_.Open(path, options, deadline); Failed(result)) return WhyNotOpened(path, result);
  if (source_.IsGrowing()) Set(info_, u"play_while_rec", true);

  const AVFormatContext& context = *source_.Holder()->Get();
  state_.bytesSeek = ByteSeekingOf(Get(options, u"bytes_seek", (context.iformat->flags & AVFMT_TS_DISCONT) ? 1 : 0));
  state_.mpegTimecode = Get(options, u"mpeg_timecode", false);
  if (const int32_t block = Get(options, u"audio_only.block_msec", 0); block > 0) {
    state_.soundBlock = block * kMillisecond;
  }
  state_.seekTimecode = Get(options, u"seek_timecode", false);
  state_.landsOnCountedPictures = !source_.BareSeekPoints().empty();
  PublishSource(ownInfo_);

  // A source that holds nothing to play, as a file cut within its header, is no more a source than one that no demuxer
  // opens.
  if (const HRESULT result = OpenStreams(shared, options); Failed(result) || source_.HoldsNoPacket()) {
    Close();
    return result == kErrCannotRender || Succeeded(result) ? kErrCannotOpen : result;
  }

  // A source that carries its own start time code counts its frames from it.
  const XMLNodePtr& node = ownInfo_;
  std::u16string stated = Get(node, u"start_timecode", u"");
  if (Get(options, u"force_mpeg_tc", false) && video_) {
    // The first group's time code stands for the source's own.
    stated.clear();
    if (firstGopTimecode_) Set(node, u"start_timecode", FormatTimecodeText(DecodeGopTimecode(*firstGopTimecode_, 0)));
  }
  if (video_ && video_->FrameRate() > 0) {
    state_.startTimecode = ChooseStartTimecode(Get(options, u"start_timecode", u""), stated, video_->FrameRate());
  }
  Set(node, u"network", DetectNetwork(options));
  state_.network = Get(node, u"network", false);

  if (startOffset != 0) {
    state_.startOffset = startOffset;
    RequestSeek(0, 1, true, 1, 0);
  }
  if (video_ && !IsUrl(path)) LoadSideCars(path);
  SetBuffering(options);
  return S_OK;
}

void LegacyInput::Impl::Adopt(const XMLNodePtr& info, LegacyInputSink sink) {
  // The nodes that the open made replace those of the same name; its attributes join those of "info".
  MergeAttributes(info_, info, MergeMode::kOverwrite);
  for (const XMLNodePtr& child : info_->GetChildren()) {
    if (!child->IsText()) CopyTo(child, GetOrCreateNode(info, child->GetName()));
  }
  info_ = info;
  ownInfo_ = InfoNode();
  state_.sink = sink;
  Announce();
}

void LegacyInput::Impl::LoadSideCars(std::u16string_view path) {
  // A file that is not there, or cannot be read, simply adds nothing.
  auto sideCars = std::make_unique<SideCarCaptions>();
  const double rate = video_->FrameRate();
  sideCars->scc.LoadSccFile(SetPathExtension(path, u"scc"), rate);
  sideCars->anc.Open(SetPathExtension(path, u"anc"), /*asynchronous=*/true);
  sideCars->mcc.LoadMCC(SetPathExtension(path, u"mcc"));
  state_.sideCars = std::move(sideCars);
}

void LegacyInput::Impl::PublishSource(const XMLNodePtr& node) {
  const AVFormatContext& context = *source_.Holder()->Get();
  Set(node, u"streams", static_cast<int32_t>(context.nb_streams));
  Set(node, u"format", std::string_view(context.iformat->name));
  if (context.iformat->long_name) Set(node, u"format_name", std::string_view(context.iformat->long_name));
  Set(node, u"start_time", context.start_time == AV_NOPTS_VALUE ? 0.0 : context.start_time / 1e6);
  Set(node, u"duration", context.duration == AV_NOPTS_VALUE ? 0.0 : context.duration / 1e6);
  if (context.pb && avio_size(context.pb) > 0) Set(node, u"size", avio_size(context.pb));
  if (context.bit_rate > 0) Set(node, u"bitrate", context.bit_rate);
  for (const char16_t* name : {u"kbps_avg", u"kbps_avg_video", u"kbps_avg_audio", u"kbps_avg_data"}) {
    Set(node, name, 0);
  }
  PublishMetadata(context.metadata, node);
  if (const AVDictionaryEntry* timecode = av_dict_get(context.metadata, "timecode", nullptr, 0);
      timecode && !HasAttr(node, u"start_timecode")) {
    Set(node, u"start_timecode", std::string_view(timecode->value));
  }
}

HRESULT LegacyInput::Impl::OpenStreams(LegacyOpenShared& shared, const XMLNodePtr& options) {
  const ComPtr<AVFormatContextFFM>& holder = source_.Holder();
  AVFormatContext& context = *holder->Get();
  const XMLNodePtr& node = ownInfo_;
  const bool isMain = prefix_.empty();

  // Each input tells of its own tracks, on its own node.
  Set(node, u"ts_programs", static_cast<int32_t>(context.nb_programs));
  for (unsigned i = 0; i < context.nb_programs; ++i) PublishProgramsInfo(*holder, static_cast<int>(i), node);
  const std::optional<std::vector<int>> allowed = ProgramStreams(context, options);
  const int32_t videoCount = CountStreams(context, AVMEDIA_TYPE_VIDEO, allowed);
  const int32_t audioCount = CountStreams(context, AVMEDIA_TYPE_AUDIO, allowed);
  Set(node, u"video_tracks", videoCount);
  Set(node, u"audio_tracks", audioCount);

  int32_t videoTrack = ChooseVideoTrack(Get(options, u"video_track", 0), videoCount);
  const std::optional<std::u16string> audioText = TryGet<std::u16string>(options, u"audio_track");
  const std::vector<int32_t> audioTracks = ChooseAudioTracks(audioText, audioCount);
  // A music file's sleeve is no video: its sound plays whole, in blocks of its own, as it does where no video is asked.
  const bool soundAsked = audioCount > 0 && (audioTracks.empty() || audioTracks.front() >= 0);
  const int bestVideo = av_find_best_stream(&context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const bool sleeve = soundAsked && bestVideo >= 0 && IsCoverPicture(context, *context.streams[bestVideo]);
  const bool mp3Track = ContainerOf(context).Is(Container::kMp3) && !audioTracks.empty() && audioTracks.front() >= 0;
  if (videoTrack >= 0 && (sleeve || mp3Track)) videoTrack = -1;
  const auto audioWanted = [&](int32_t counter) {
    return audioTracks.empty() || std::ranges::find(audioTracks, counter) != audioTracks.end();
  };

  int32_t videoCounter = 0;
  int32_t audioCounter = 0;
  int32_t openedVideo = 0;
  int32_t openedAudio = 0;
  bool videoFailed = false;
  Time firstVideoStart = INT64_MAX;
  Time firstAudioStart = INT64_MAX;
  for (unsigned index = 0; index < context.nb_streams; ++index) {
    AVStream& stream = *context.streams[index];
    const AVMediaType type = stream.codecpar->codec_type;
    const auto leaveOut = [&] {
      if (isMain) PublishStreamInfo(*holder, static_cast<int>(index), node);
      stream.discard = AVDISCARD_ALL;
    };
    if (allowed && std::ranges::find(*allowed, static_cast<int>(index)) == allowed->end()) {
      leaveOut();
      continue;
    }
    if (type == AVMEDIA_TYPE_VIDEO && videoCounter != videoTrack) {
      leaveOut();
      ++videoCounter;
      continue;
    }
    if (type == AVMEDIA_TYPE_AUDIO && !audioWanted(audioCounter)) {
      leaveOut();
      ++audioCounter;
      continue;
    }
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
      // Captions and data of the main input are read beside the pictures, with no decoder of their own.
      if (isMain) PublishStreamInfo(*holder, static_cast<int>(index), node);
      continue;
    }

    auto queue = std::make_unique<FrameQueue>(state_, kPacketLimit);
    if (Failed(queue->Open(holder, static_cast<int>(index), source_.StampShift(stream), source_.LocalPath(),
                           source_.ReadsOwnMxf()))) {
      queue->Close();
      stream.discard = AVDISCARD_ALL;
      if (isMain) PublishStreamInfo(*holder, static_cast<int>(index), node);
      videoFailed |= type == AVMEDIA_TYPE_VIDEO;
      continue;
    }
    if (type == AVMEDIA_TYPE_VIDEO) {
      VideoFormatDesc& first = shared.video;
      const VideoFormatDesc own = queue->Format().video;
      if (first.rate != 0 && first.fourcc != 0 &&
          (std::abs(own.rate - first.rate) > kRateTolerance || own.fourcc != first.fourcc)) {
        queue->Close();
        stream.discard = AVDISCARD_ALL;
        continue;
      }
      first = own;
      PublishStreamInfo(*holder, static_cast<int>(index), node);
      video_ = queue.get();
      firstVideoStart = std::min(firstVideoStart, queue->StartTime());
      queue->SetName(prefix_, openedVideo++);
      if (source_.IsImageSequence()) queue->SetPacketLimit(kImagePacketLimit);
      ++videoCounter;
    } else {
      PublishStreamInfo(*holder, static_cast<int>(index), node, shared.audioNumber);
      firstAudioStart = std::min(firstAudioStart, queue->StartTime());
      queue->SetName(prefix_, openedAudio++);
      // Mono streams that one choice names together form one track.
      if (queue->Format().audio.channels != 1 || audioTracks.size() > 1) {
        ++audioCounter;
        ++shared.audioNumber;
      }
    }
    queues_.emplace(static_cast<int>(index), std::move(queue));
  }
  // The first picture shows at 0. Where the streams state no start, or one before it (FFmpeg gives a cut MXF's, or a
  // GXF's, first picture the slot after that of its first packet), decoding it tells.
  if (video_) {
    if (const std::optional<int64_t> first = source_.FirstPictureStamp(video_->StreamIndex())) {
      firstVideoStart = std::max(firstVideoStart, TimestampTo100ns(*first, video_->TimeBase()));
    }
  }
  // Without pictures the sound is the clock: an encoder's delay in front of it (1105 samples in an MP3) is not
  // time to be played.
  const Time origin = firstVideoStart != INT64_MAX ? firstVideoStart : firstAudioStart;
  state_.firstVideoStart = origin == INT64_MAX ? 0 : std::max<Time>(origin, 0);
  state_.hasPictures = video_ != nullptr;
  state_.pictureLength = video_ && video_->FrameRate() > 0 ? std::llround(kSecond / video_->FrameRate()) : 0;
  for (const auto& [index, queue] : queues_) {
    if (!queue->AwaitsSoundStart()) continue;
    FrameQueue& sound = *queue;
    source_.DecodeFirstSound(index, [&](const AVFrame& block) { return sound.LearnSoundStart(block); });
    sound.EndSoundStart();
  }
  // A seek goes back far enough for the sound at its target, or that of the picture that shows there, to decode right,
  // as it does from the start.
  Time leadIn = 0;
  for (const auto& [index, queue] : queues_) leadIn = std::max(leadIn, queue->SoundLeadIn());
  state_.soundLeadIn = leadIn;

  if (queues_.empty() || (videoFailed && !video_)) return kErrCannotRender;
  firstGopTimecode_.reset();
  if (video_ && (state_.mpegTimecode || state_.seekTimecode || Get(options, u"force_mpeg_tc", false))) {
    firstGopTimecode_ = source_.FirstGopTimecode(video_->StreamIndex());
    if (firstGopTimecode_) video_->StartGopTimecode(*firstGopTimecode_);
  }
  return S_OK;
}

bool LegacyInput::Impl::DetectNetwork(const XMLNodePtr& options) {
  AVFormatContext& context = *source_.Holder()->Get();
  const std::u16string url = context.url ? ToUtf16(context.url) : std::u16string();
  if (HasUrlScheme(url, u"rtmp")) return true;
  if (av_read_play(&context) >= 0 || source_.IsLivePresentation(options)) return true;
  return std::ranges::any_of(std::initializer_list<std::u16string_view>{u"mmsh", u"tcp", u"udp", u"rtp"},
                             [&](std::u16string_view scheme) { return HasUrlScheme(url, scheme); });
}

void LegacyInput::Impl::SetBuffering(const XMLNodePtr& options) {
  const bool network = state_.network;
  const std::u16string_view group = network ? u"network." : u"file.";
  const auto option = [&](std::u16string_view name) { return std::u16string(group) + std::u16string(name); };
  const double minimum = Get(options, option(u"buffer_min"), 0.0);
  const double maximum = Get(options, option(u"buffer_max"), 0.0);
  const bool waitForKey = Get(options, option(u"buffer_wait_kf"), false);
  for (auto& [index, queue] : queues_) queue->SetBuffering(minimum, maximum, network, waitForKey);
}

void LegacyInput::Impl::Announce() {
  if (!state_.sink.packer) return;
  for (auto& [index, queue] : queues_) {
    const FormatDescriptor format = queue->Format();
    state_.sink.packer->SetInputFormat(queue->Name().c_str(), nullptr, &format);
  }
}

HRESULT LegacyInput::Impl::Play() {
  if (!source_.IsOpen() || queues_.empty()) return E_UNEXPECTED;
  Set(ownInfo_, u"network", state_.network.load());
  const std::scoped_lock lock(seekLock_);
  if (reader_.GetState() == CWorkerThread::State::kNone) {
    state_.stopping = false;
    source_.SetAbort(false);
    if (const HRESULT result = reader_.Start([this] { return ReadLoop(); }); Failed(result)) return result;
  }
  reader_.Wake();
  return S_OK;
}

void LegacyInput::Impl::StopReading() {
  // A read that blocks in the network is aborted, and so is a seek that waits for a decoder.
  state_.stopping = true;
  source_.SetAbort(true);
  reader_.RequestStop();
  CancelRequestWait();
  for (auto& [index, queue] : queues_) queue->CancelWaits();
  reader_.Stop();
  source_.SetAbort(false);
  state_.stopping = false;
}

bool LegacyInput::Impl::SendStreamEnd() {
  if (!state_.sink.receiver) return false;
  for (auto& [index, queue] : queues_) queue->NotifyStreamEnd();
  return true;
}

void LegacyInput::Impl::Close() {
  if (!source_.IsOpen() && queues_.empty()) return;
  SendStreamEnd();
  state_.stopping = true;
  source_.SetAbort(true);
  reader_.RequestStop();
  CancelRequestWait();
  for (auto& [index, queue] : queues_) queue->CancelWaits();
  reader_.Stop();
  // A decoding thread that seeks again reads the other queues, the picture's stream among them.
  for (auto& [index, queue] : queues_) queue->StopThreads();
  for (auto& [index, queue] : queues_) queue->Close();
  queues_.clear();
  video_ = nullptr;
  source_.Close();
  state_.sideCars.reset();
  {
    const std::scoped_lock lock(requestLock_);
    pendingSeek_ = -1;
  }
  state_.seekMargin = 0;
  state_.startOffset = 0;
  state_.stopping = false;
}

HRESULT LegacyInput::Impl::HasFailedThread() const {
  if (!source_.IsOpen()) return S_FALSE;
  if (const HRESULT failure = state_.readFailure; Failed(failure)) return failure;
  const std::optional<HRESULT> exit = reader_.ExitCode();
  if (exit && Failed(*exit)) return E_FAIL;
  return std::ranges::any_of(queues_, [](const auto& entry) { return entry.second->HasFailedThread(); }) ? E_FAIL
                                                                                                         : S_OK;
}

Time LegacyInput::Impl::GetDuration() const {
  if (!source_.IsOpen()) return 0;
  const AVFormatContext& context = *source_.Holder()->Get();
  Time duration = -1;
  const auto lengthOf = [](const AVStream& stream) { return TimestampTo100ns(stream.duration, stream.time_base); };
  if (video_ && video_->Stream() && video_->Stream()->duration > 0) {
    duration = TimestampTo100ns(video_->Stream()->duration, video_->TimeBase());
  } else {
    for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_UNKNOWN}) {
      for (unsigned i = 0; i < context.nb_streams && duration <= 0; ++i) {
        const AVStream& stream = *context.streams[i];
        const bool fits = type == AVMEDIA_TYPE_UNKNOWN || stream.codecpar->codec_type == type;
        if (fits && stream.duration > 0) duration = lengthOf(stream);
      }
    }
  }
  if (const Time grown = source_.GrownDuration() - state_.firstVideoStart; grown > 0) {
    duration = std::max(duration, grown);
  } else if (context.duration > 0) {
    const Time whole = context.duration * 10;
    duration = duration < 0 ? whole : std::min(duration, whole);
  }
  if (duration > 0) return std::max<Time>(duration - state_.startOffset, 0);
  return state_.network ? kUnknownNetworkLength : 0;
}

bool LegacyInput::Impl::RequestSeek(Time time, Time margin, bool force, int32_t direction, Time extraMargin,
                                    std::optional<Again> again) {
  const Time duration = GetDuration();
  const double rate = video_ ? video_->FrameRate() : 0;
  const Time frameDuration = rate > 0 ? static_cast<Time>(kSecond / rate) : kDefaultFrameDuration;
  // Both count on the input's own time line, which starts at the offset into the file; so does the duration.
  Time onLine = time >= 0 ? time : frameDuration + duration + time;
  // Sound alone comes in blocks counted from the start: a seek goes to the start of the block that holds its time.
  if (const Time block = state_.soundBlock; !state_.hasPictures && block > 0 && onLine > 0) {
    onLine = onLine / block * block;
  }
  const Time target = std::max<Time>(state_.startOffset + onLine, 0);

  {
    const std::scoped_lock lock(requestLock_);
    if (again ? again->request != requests_ : !force && pendingSeek_ != -1) {
      // The request that stands is yet to be taken: its restart comes after any flush held for this one, and ends it.
      if (pendingSeek_ != -1) requestHolds_ = state_.flushHolds;
      return false;
    }
    state_.seekMargin = source_.IsImageSequence() ? 0 : margin;
    state_.seekMarginExtra = extraMargin;
    state_.backingOff = again && (again->backOff || state_.backingOff);
    // A picture whose sound a seek made again keeps is that seek's alone, stored with it: a seek made again that is
    // refused leaves the one that stands as it was.
    if (!again) {
      state_.pictureAgain = kNoTime;
    } else if (again->picture != kNoTime) {
      state_.pictureAgain = again->picture;
    }
    state_.seekDirection = direction;
    pendingSeek_ = target;
    ++requests_;
    requestHolds_ = state_.flushHolds;
  }
  const std::scoped_lock lock(seekLock_);
  reader_.Wake();
  return true;
}

bool LegacyInput::Impl::BeginReseekFlush(uint64_t request) {
  const std::scoped_lock lock(requestLock_);
  if (request != requests_) return false;
  ++reseekFlushes_;
  ++state_.flushHolds;
  return true;
}

void LegacyInput::Impl::EndReseekFlush() {
  {
    const std::scoped_lock lock(requestLock_);
    --reseekFlushes_;
  }
  reseekFlushed_.notify_all();
}

Time LegacyInput::Impl::TakeRequest(uint64_t& request, uint64_t& holds) {
  std::unique_lock lock(requestLock_);
  reseekFlushed_.wait(lock, [&] { return pendingSeek_ == -1 || reseekFlushes_ == 0 || state_.stopping; });
  request = requests_;
  holds = requestHolds_;
  return std::exchange(pendingSeek_, -1);
}

void LegacyInput::Impl::CancelRequestWait() {
  const std::scoped_lock lock(requestLock_);
  reseekFlushed_.notify_all();
}

bool LegacyInput::Impl::SeekToFrame(int32_t frame, Time margin, bool force, int32_t direction) {
  const double rate = video_ ? video_->FrameRate() : 0;
  const double duration = rate > 0 ? kSecond / rate : static_cast<double>(kDefaultFrameDuration);
  const Time from = frame <= 0 ? GetDuration() : 0;
  // The last picture is the one that shows just before the end, which need not last a frame of the rate: a frame of
  // the average rate before the end of a variable one lies in the picture before it.
  if (frame == -1 && video_ && from > 0) {
    return RequestSeek(LastPictureTarget(from), margin, force, direction, 0);
  }
  return RequestSeek(frame == 0 ? from : FramesOn(from, frame, duration), margin, force, direction, 0);
}

LegacyInput::LegacyInput(std::u16string prefix, XMLNodePtr info, LegacyInputSink sink)
    : prefix_(std::move(prefix)),
      info_(std::move(info)),
      sink_(sink),
      impl_(std::make_shared<Impl>(prefix_, info_, sink)) {}

LegacyInput::~LegacyInput() = default;

HRESULT LegacyInput::Open(std::u16string_view path, XMLNodePtr options, LegacyOpenShared& shared, Time startOffset,
                          const AbortFlag* abort, std::optional<Deadline> limit) {
  impl_->Close();
  // Each open has an inside of its own, so that one given up can be left to the work that runs it.
  const auto opening = std::make_shared<Impl>(prefix_, CreateNode(u"info"), LegacyInputSink{});
  // FFmpeg keeps the limit of a URL itself.
  const Deadline deadline = !ReadsLocalFile(path) ? Deadline::Never()
                            : limit               ? *limit
                                                  : OpenDeadline(Get(options, u"open_file.max_wait", 0));
  using Outcome = std::pair<HRESULT, LegacyOpenShared>;
  auto work = [opening, name = std::u16string(path), options = std::move(options), shared, startOffset, deadline] {
    Outcome outcome{E_ABORT, shared};
    if (!opening->IsAbandoned()) {
      outcome.first = Guarded([&] { return opening->Open(name, options, outcome.second, startOffset, deadline); });
    }
    // Its threads and its source go here, not on whichever thread lets go of it last.
    if (opening->IsAbandoned()) opening->Close();
    return outcome;
  };
  const auto aborted = [abort] { return abort && abort->IsSet(); };
  HRESULT givenUp = S_OK;
  const std::optional<Outcome> result = WaitForPoolWork(std::move(work), deadline, aborted, givenUp);
  if (!result) {
    opening->Abandon();
    return givenUp;
  }
  const auto& [opened, sharedAfter] = *result;
  if (Failed(opened)) {
    if (aborted()) return E_ABORT;
    // Whatever its last call answered, an open that ran out of time failed for that.
    return deadline.HasPassed() ? kErrTimeout : opened;
  }
  shared = sharedAfter;
  opening->Adopt(info_, sink_);
  impl_ = opening;
  return S_OK;
}
HRESULT LegacyInput::Play() { return impl_->Play(); }
void LegacyInput::StopReading() {
  impl_->SendStreamEnd();
  impl_->StopReading();
}
void LegacyInput::Close() { impl_->Close(); }
bool LegacyInput::RequestSeek(Time time, Time margin, bool force, int32_t direction, Time extraMargin) {
  return impl_->RequestSeek(time, margin, force, direction, extraMargin);
}
bool LegacyInput::SeekToFrame(int32_t frame, Time margin, bool force, int32_t direction) {
  return impl_->SeekToFrame(frame, margin, force, direction);
}
bool LegacyInput::DecodeAtSteps(const StepGrid& grid, const std::function<bool()>& current) {
  return impl_->video_ && impl_->video_->DecodeAtSteps(grid, current);
}
Time LegacyInput::GetDuration() const { return impl_->GetDuration(); }
void LegacyInput::SetStereoPair(bool on) { impl_->state_.stereoPair = on; }
bool LegacyInput::IsOpen() const { return impl_->source_.IsOpen(); }
HRESULT LegacyInput::HasFailedThread() const { return impl_->HasFailedThread(); }
HRESULT LegacyInput::ReadFailure() const { return impl_->state_.readFailure; }
void LegacyInput::HoldFlush() { ++impl_->state_.flushHolds; }
bool LegacyInput::SendStreamEnd() { return impl_->SendStreamEnd(); }
bool LegacyInput::IsNetwork() const { return impl_->state_.network; }
bool LegacyInput::HasVideo() const { return impl_->video_ != nullptr; }
bool LegacyInput::HasAudio() const {
  return std::ranges::any_of(impl_->queues_,
                             [](const auto& entry) { return entry.second->Kind() == AVMEDIA_TYPE_AUDIO; });
}
double LegacyInput::FrameRate() const { return impl_->video_ ? impl_->video_->FrameRate() : 0; }
std::vector<std::u16string> LegacyInput::StreamNames() const {
  std::vector<std::u16string> names;
  for (const auto& [index, queue] : impl_->queues_) names.push_back(queue->Name());
  return names;
}
bool LegacyInput::GetStreamFormat(std::u16string_view name, FormatDescriptor& format) const {
  for (const auto& [index, queue] : impl_->queues_) {
    if (queue->Name() != name) continue;
    format = queue->Format();
    return true;
  }
  return false;
}
Time LegacyInput::StartOffset() const { return impl_->state_.startOffset; }

Time LegacyInput::IndexedGroupAt(Time time) const { return impl_->IndexedGroupAt(time); }
int LegacyInput::SeekOverrun() const { return impl_->video_ ? impl_->video_->SeekOverrun() : 0; }

SoundOutlook LegacyInput::SoundOutlookFor(Time stop) const { return impl_->state_.readProgress.Outlook(stop); }

}  // namespace drevo
