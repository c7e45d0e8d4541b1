#include "objects/legacy/legacy_source.h"

#include <algorithm>

#include "core/text/paths.h"
#include "dash/dash_context.h"
#include "decoders/ffmpeg/codec_session.h"
#include "media/ffmpeg/container.h"
#include "media/ffmpeg/open_input.h"
#include "media/ffmpeg/props_dictionary.h"
#include "media/ffmpeg/stream_info.h"
#include "media/ffmpeg/time_base.h"
#include "objects/legacy/gop_timecode.h"
#include "platform/os/file.h"
#include "platform/text/case.h"
#include "platform/text/utf.h"
#include "props/props.h"
#include "reader/sources/ffmpeg/demuxer_input.h"
#include "reader/sources/ffmpeg/duration_scan.h"
#include "reader/sources/ffmpeg/frame_rate_repair.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/sources/ffmpeg/open_plan.h"
#include "reader/sources/ffmpeg/seek_format_context.h"
#include "reader/sources/web/video_page.h"

namespace drevo {
namespace {

/// FFmpeg is given only these of the options, and only for these kinds of stream.
// clang-format off
constexpr std::u16string_view kRtspOptions[] = {u"rtsp_transport", u"rtsp_flags", u"max_delay"};
constexpr std::u16string_view kRtmpOptions[] = {
    u"rtmp_app", u"rtmp_buffer", u"rtmp_conn", u"rtmp_flashver", u"rtmp_flush_interval", u"rtmp_live",
    u"rtmp_pageurl", u"rtmp_playpath", u"rtmp_subscribe", u"rtmp_swfhash", u"rtmp_swfsize", u"rtmp_swfurl",
    u"rtmp_swfverify", u"rtmp_tcurl"};
// clang-format on
constexpr int64_t kDefaultUrlLimitMs = 10'000;
constexpr int32_t kWatchPageAttempts = 8;
/// How far the open reads ahead for the first picture's group time code.
constexpr size_t kMaxReadAhead = 512;
/// How often, in packets read, and from how many of its last entries the index of a recording is looked at.
constexpr int64_t kPacketsPerRefresh = 50;
constexpr size_t kIndexTail = 256;
/// How far a seek whose first packet might not tell its time goes back first, in microseconds or bytes; it goes back
/// twice as far each time after.
constexpr int64_t kTimeBackOff = 100'000;
constexpr int64_t kByteBackOff = 16 << 10;

bool IsMpegVideo(const AVStream& stream) {
  const AVCodecID codec = stream.codecpar->codec_id;
  return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO;
}

/// The name that FFmpeg opens: a live RTMP stream says so behind its address.
std::u16string NameToOpen(std::u16string_view path, const XMLNodePtr& options) {
  std::u16string name(path);
  if (HasUrlScheme(path, u"rtmp") && Get(options, u"live", false) && !ContainsNoCase(path, u"live=1")) {
    name += u" live=1";
  }
  return name;
}

/// H.264 and HEVC without a container stamp no picture, and FFmpeg can find none of them by time, nor stamp those it
/// finds by bytes: only a read from the start counts them.
bool StampsNoPicture(const AVFormatContext& context) {
  return ContainerOf(context).IsAnyOf(Container::kH264, Container::kHevc);
}

}  // namespace

HRESULT LegacySource::Open(std::u16string_view path, const XMLNodePtr& options, const Deadline& deadline) {
  Close();
  local_ = !IsUrl(path);
  path_ = path;
  {
    // An open given up before it began stays so.
    const std::scoped_lock lock(mxfOpenMutex_);
    if (abandoned_) return E_ABORT;
    abort_->Set(false);
  }
  // A URL may hold '*' and is never a pattern.
  if (!IsUrl(path) && path.find(u'*') != std::u16string_view::npos) return OpenImageSequence(path, options);
  if (!IsUrl(path) && PathExists(IndexPathOf(path))) {
    return PathExists(HeaderPathOf(path)) ? OpenRecording(path) : OpenIndexed(path, options, deadline);
  }
  if (!IsUrl(path) && IsMXFSourcePath(path) && !Get(options, kOptionForceFFmpeg, false)) {
    const HRESULT result = OpenMxf(path, options, deadline);
    seeksFromStart_ = Succeeded(result) && !mxf_ && LacksMxfFooter(*holder_->Get(), path);
    if (seeksFromStart_) MeasureEnd(path, deadline);
    return result;
  }
  const HRESULT result =
      OpenThroughWatchPage(path, Get(options, u"youtube_attempts", kWatchPageAttempts), *abort_,
                           [&](std::u16string_view media) { return OpenWithFFmpeg(media, options, deadline); });
  seeksFromStart_ =
      Succeeded(result) && !IsUrl(path) && (LacksMxfFooter(*holder_->Get(), path) || StampsNoPicture(*holder_->Get()));
  if (Succeeded(result) && !IsUrl(path)) MeasureEnd(path, deadline);
  clockGoesRound_ = Succeeded(result) && StartTimeOf(*holder_->Get()) < 0;
  return result;
}

bool LegacySource::IsLivePresentation(const XMLNodePtr& options) const {
  const AVFormatContext* context = IsOpen() ? holder_->Get() : nullptr;
  return context && !local_ && ContainerOf(*context).Is(Container::kDash) &&
         drevo::IsLivePresentation(path_, options, *abort_);
}

int64_t LegacySource::StampShift(const AVStream& stream) const {
  constexpr int kMpegClockBits = 33;
  return clockGoesRound_ && stream.pts_wrap_bits == kMpegClockBits ? int64_t{1} << kMpegClockBits : 0;
}

// What this source adds to the fixes of the packets that FFmpeg's demuxer reads: the round of the MPEG clock.
class LegacySource::Fixing final : public PacketFixes::Demuxer {
 public:
  Fixing(LegacySource& source, int64_t timeoutMs) : source_(source), timeoutMs_(timeoutMs) {}

  int ReadPacket(ComPtr<MPacket>& packet) override {
    packet = MPacket::Create();
    return source_.holder_->ReadFrame(packet->Av(), timeoutMs_);
  }
  void Restamp(MPacket& packet) override {
    const AVStream* stream = source_.holder_->Stream(packet.StreamIndex());
    const int64_t shift = stream ? source_.StampShift(*stream) : 0;
    for (int64_t* stamp : {&packet.Av().pts, &packet.Av().dts}) {
      if (*stamp != AV_NOPTS_VALUE) *stamp += shift;
    }
  }

 private:
  LegacySource& source_;
  const int64_t timeoutMs_;
};

int LegacySource::ReadFromDemuxer(ComPtr<MPacket>& packet, int64_t timeoutMs) {
  Fixing fixing(*this, timeoutMs);
  return fixes_.Fix(*holder_->Get(), fixing, packet);
}

void LegacySource::MeasureEnd(std::u16string_view path, const Deadline& deadline) {
  CSRWComPtr<AVFormatContextFFM> measured(holder_);
  DemuxerInput input(measured, *abort_, OpenPlan{.name = std::u16string(path)});
  // Pictures at uneven times take the average rate of the first of them, by which the last one lasts.
  if (PacketList read; MeasureMissingAverages(input, read), !read.empty()) {
    input.SeekToTime(0, IsSoughtByBytes(input.Context()) ? AVSEEK_FLAG_BYTE : AVSEEK_FLAG_BACKWARD);
  }
  // A bare video stream states no length: its pictures are counted, or else its end is read, as the reader's open
  // reads it.
  AVFormatContext& context = input.Context();
  if (context.duration <= 0 && context.pb && context.pb->seekable) {
    if (std::optional<BareStreamPictures> found = MeasureBareStream(input, path, *abort_, RemainingMs(deadline))) {
      bareSeekPoints_ = std::move(found->seekPoints);
    }
  }
  if (context.duration <= 0 && !CarriesTimes(context) && input.Lead().type == MediaType::kVideo && context.pb &&
      context.pb->seekable) {
    ScanDuration(input, false);
  }
  MeasureEnds(input, path, seeksFromStart_, *abort_, RemainingMs(deadline));
  // What the measure found of the pictures' times holds for every read after it.
  for (const int stream : input.UnevenStreams()) fixes_.SetUnevenTimes(stream);
}

HRESULT LegacySource::OpenImageSequence(std::u16string_view path, const XMLNodePtr& options) {
  ComPtr<MImageSeqContext> images = MakeCounted<MImageSeqContext>();
  if (const HRESULT result = images->Open(path, options); Failed(result)) return result;
  holder_ = images->GetFormatContext();
  images_ = std::move(images);
  return S_OK;
}

HRESULT LegacySource::OpenRecording(std::u16string_view path) {
  ComPtr<AVFormatContextFFM> header = AVFormatContextFFM::Create(abort_);
  OpenPlan plan{.name = HeaderPathOf(path)};
  if (const int result = OpenAndProbe(*header, plan); result < 0) return result;
  auto recording = std::make_unique<IndexedRecording>(header);
  if (const HRESULT result = recording->Open(path); Failed(result)) return result;
  holder_ = std::move(header);
  recording_ = std::move(recording);
  return S_OK;
}

HRESULT LegacySource::OpenIndexed(std::u16string_view path, const XMLNodePtr& options, const Deadline& deadline) {
  if (const HRESULT result = OpenWithFFmpeg(path, options, deadline); Failed(result)) return result;
  auto index = std::make_unique<PacketIndexFile>();
  if (const HRESULT result = index->Open(IndexPathOf(path)); Failed(result)) {
    holder_.Reset();
    return result;
  }
  index_ = std::move(index);
  indexedPath_ = path;
  indexComplete_ = false;
  packetsRead_ = 0;
  RefreshIndex();
  return S_OK;
}

void LegacySource::RefreshIndex() {
  if (indexComplete_) return;
  // Asked before the look, so that what the writer added last is not missed.
  const bool finished = IsBeingWritten(indexedPath_) == Writing::kNo;
  const AVFormatContext& context = *holder_->Get();
  Time longest = 0;
  Time video = 0;
  for (const IndexEntry& entry : index_->Read(std::max<int64_t>(index_->Count() - kIndexTail, 0), kIndexTail)) {
    if (entry.stream < 0) break;
    const AVStream* stream = holder_->Stream(entry.stream);
    if (!stream || entry.stream >= static_cast<int>(context.nb_streams)) continue;
    const Time time = TimestampTo100ns(entry.pts, stream->time_base);
    longest = std::max(longest, time);
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = std::max(video, time);
  }
  holder_->SetGrownLength(video > 0 ? video : longest);
  if (finished) indexComplete_ = true;
}

HRESULT LegacySource::OpenWithFFmpeg(std::u16string_view path, const XMLNodePtr& options, const Deadline& deadline) {
  OpenPlan plan{.name = NameToOpen(path, options)};
  if (const auto format = TryGet<std::u16string>(options, u"format"); format && !format->empty()) {
    plan.format = av_find_input_format(ToUtf8(*format).c_str());
  }
  // The wait of a URL is bounded, lest a dead server hold up the host's open for good.
  plan.timeoutMs = IsUrl(path) ? Get(options, u"open_url.max_wait", kDefaultUrlLimitMs) : RemainingMs(deadline);
  if (HasUrlScheme(path, u"rtsp")) PropsToAVDictionary(options, plan.options, kRtspOptions, {}, AV_DICT_DONT_OVERWRITE);
  if (HasUrlScheme(path, u"rtmp")) PropsToAVDictionary(options, plan.options, kRtmpOptions, {}, AV_DICT_DONT_OVERWRITE);

  ComPtr<AVFormatContextFFM> holder = AVFormatContextFFM::Create(abort_);
  const Deadline limit = OpenDeadline(plan.timeoutMs);
  // Whatever FFmpeg's last call answered, an open that ran out of time failed for that.
  if (const int result = OpenAndProbe(*holder, plan); result < 0) return limit.HasPassed() ? kErrTimeout : result;
  holder_ = std::move(holder);
  fixes_ = PacketFixes(ContainerOf(*holder_->Get()), local_);
  readAheadLimit_ = IsUrl(path) ? std::min(limit, deadline) : Deadline::Never();
  return S_OK;
}

HRESULT LegacySource::OpenMxf(std::u16string_view path, const XMLNodePtr& options, const Deadline& deadline) {
  ReplaceMxfOpen(std::make_unique<MxfOpen>(path, options));
  if (mxfOpen_->Wait(std::min(deadline, Deadline(std::chrono::milliseconds(MxfWaitMs(path, options))))) && TakeMxf()) {
    return S_OK;
  }
  const HRESULT result = OpenWithFFmpeg(path, options, deadline);
  if (Succeeded(result)) return result;
  if (mxfOpen_ && mxfOpen_->Wait(deadline) && TakeMxf()) return S_OK;
  const HRESULT mxfResult = mxfOpen_ ? mxfOpen_->Result() : E_PENDING;
  ReplaceMxfOpen(nullptr);
  return mxfResult != E_PENDING ? mxfResult : result;
}

void LegacySource::Abandon() {
  const std::scoped_lock lock(mxfOpenMutex_);
  abort_->Set(true);
  abandoned_ = true;
  if (mxfOpen_) mxfOpen_->Abort();
}

void LegacySource::ReplaceMxfOpen(std::unique_ptr<MxfOpen> open) {
  const std::scoped_lock lock(mxfOpenMutex_);
  mxfOpen_ = std::move(open);
  if (abandoned_ && mxfOpen_) mxfOpen_->Abort();
}

bool LegacySource::TakeMxf() {
  mxf_ = mxfOpen_->Take();
  if (!mxf_) {
    ReplaceMxfOpen(nullptr);
    return false;
  }
  holder_ = mxf_->GetFormatContext();
  return true;
}

void LegacySource::TakeLateMxf() {
  if (!mxfOpen_ || mxf_ || !mxfOpen_->Wait(Deadline(0ms))) return;
  const ComPtr<MContextMXF> late = mxfOpen_->Take();
  const ComPtr<AVFormatContextFFM> lateHolder = late ? late->GetFormatContext() : nullptr;
  // The queues were opened on FFmpeg's streams: only the same streams can be read on.
  const auto matches = [&] {
    const AVFormatContext& own = *holder_->Get();
    const AVFormatContext& other = *lateHolder->Get();
    if (own.nb_streams != other.nb_streams) return false;
    for (unsigned i = 0; i < own.nb_streams; ++i) {
      const AVCodecParameters& a = *own.streams[i]->codecpar;
      const AVCodecParameters& b = *other.streams[i]->codecpar;
      if (a.codec_type != b.codec_type || a.codec_id != b.codec_id) return false;
    }
    return true;
  };
  if (lateHolder && lateHolder->Get() && matches()) {
    mxf_ = late;
    lateMxfHolder_ = lateHolder;
    return;
  }
  if (late) late->Close();
  ReplaceMxfOpen(nullptr);
}

int LegacySource::ReadMxf(ComPtr<MPacket>& packet) {
  const HRESULT result = mxf_->ReadPacket(packet, 0);
  if (result == kErrEndOfFile || result == kErrEndOfStream) return AVERROR_EOF;
  // The disk failed, as FFmpeg's reads tell it too.
  if (result == kErrDevice) return kErrDevice;
  if (Failed(result) || !packet) return AVERROR(EIO);
  if (lateMxfHolder_) {
    AVPacket& av = packet->Av();
    const AVStream* from = lateMxfHolder_->Stream(av.stream_index);
    const AVStream* to = holder_->Stream(av.stream_index);
    if (!from || !to) return AVERROR(EIO);
    av_packet_rescale_ts(&av, from->time_base, to->time_base);
  }
  return 0;
}

void LegacySource::Close() {
  seeksFromStart_ = false;
  bareSeekPoints_.clear();
  clockGoesRound_ = false;
  fixes_ = PacketFixes();
  ForgetReadAhead();
  if (mxf_) mxf_->Close();
  mxf_.Reset();
  lateMxfHolder_.Reset();
  ReplaceMxfOpen(nullptr);
  recording_.reset();
  index_.reset();
  if (images_) images_->Close();
  images_.Reset();
  holder_.Reset();
}

const MPacket* LegacySource::ReadAhead(size_t at) {
  if (at == readAhead_.size()) {
    const int64_t timeoutMs = local_ ? 0 : RemainingMs(readAheadLimit_);
    if (!local_ && readAheadLimit_.HasPassed()) return nullptr;
    ComPtr<MPacket> packet;
    if (const int result = ReadFromDemuxer(packet, timeoutMs); result < 0) {
      readAheadEnds_ = result == AVERROR_EOF && local_ && !IsGrowing();
      return nullptr;
    }
    readAhead_.push_back(packet);
  }
  return readAhead_[at].Get();
}

void LegacySource::ForgetReadAhead() {
  readAhead_.clear();
  readAheadEnds_ = false;
}

bool LegacySource::HoldsNoPacket() {
  if (!local_ || recording_ || images_ || IsGrowing() || !readAhead_.empty()) return false;
  ComPtr<MPacket> packet;
  int result;
  if (mxf_) {
    result = ReadMxf(packet);
  } else {
    result = ReadFromDemuxer(packet);
  }
  if (result >= 0 && packet) readAhead_.push_back(std::move(packet));
  return result == AVERROR_EOF;
}

std::optional<int64_t> LegacySource::FirstGopTimecode(int stream) {
  const AVStream* video = holder_->Stream(stream);
  if (!video || !IsMpegVideo(*video)) return std::nullopt;
  for (size_t at = 0; at < kMaxReadAhead; ++at) {
    const MPacket* packet = ReadAhead(at);
    if (!packet) break;
    if (packet->StreamIndex() == stream) return FindGopTimecode(packet->Payload());
  }
  return std::nullopt;
}

std::optional<int64_t> LegacySource::FirstPictureStamp(int stream) {
  const AVStream* video = holder_ ? holder_->Stream(stream) : nullptr;
  if (!video || recording_ || images_ || mxf_) return std::nullopt;
  CodecSession codec;
  const auto stampOf = [](const AVFrame& frame) -> std::optional<int64_t> {
    const int64_t stamp = frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
    return stamp != AV_NOPTS_VALUE ? std::optional(stamp) : std::nullopt;
  };
  AVFramePtr frame;
  for (size_t at = 0; at < kMaxReadAhead; ++at) {
    const MPacket* held = ReadAhead(at);
    if (!held) break;
    const AVPacket& packet = held->Av();
    if (held->StreamIndex() != stream || packet.size <= 0) continue;
    // A first key packet that states when it shows needs no decoding. One that states only when it is decoded leaves
    // it to the decoder, whose guess FFmpeg's decode from the start shows, and so does one that is no key packet, as a
    // file cut inside a group starts: its pictures that refer to those before the cut do not decode.
    if (!codec.Context()) {
      if (packet.pts != AV_NOPTS_VALUE && packet.flags & AV_PKT_FLAG_KEY) return packet.pts;
      const auto alone = [](AVCodecContext& context) { context.thread_count = 1; };
      if (Failed(codec.Open(*video->codecpar, video->time_base, alone))) return std::nullopt;
    }
    if (codec.TryDecodeVideo(packet, frame) == S_OK && frame) return stampOf(*frame);
  }
  if (!codec.Context()) return std::nullopt;
  frame = codec.DrainFrame();
  return frame ? stampOf(*frame) : std::nullopt;
}

void LegacySource::DecodeFirstSound(int stream, const std::function<bool(const AVFrame&)>& take) {
  constexpr size_t kMostPackets = 16;
  const AVStream* sound = holder_ ? holder_->Stream(stream) : nullptr;
  if (!sound || recording_ || images_ || mxf_) return;
  CodecSession codec;
  const auto alone = [](AVCodecContext& context) { context.thread_count = 1; };
  if (Failed(codec.Open(*sound->codecpar, sound->time_base, alone))) return;
  size_t packets = 0;
  for (size_t at = 0; at < kMaxReadAhead && packets < kMostPackets; ++at) {
    const MPacket* held = ReadAhead(at);
    if (!held) break;
    const AVPacket& packet = held->Av();
    if (held->StreamIndex() != stream || packet.size <= 0) continue;
    ++packets;
    AVFramePtr block;
    for (HRESULT decoding = kErrTryAgain; decoding == kErrTryAgain;) {
      decoding = codec.TryDecodeAudio(packet, block);
      if (block && take(*block)) return;
    }
  }
}

const MPacket* LegacySource::Peek(size_t at) {
  if (!CanPeek() || at >= kMaxReadAhead) return nullptr;
  return ReadAhead(at);
}

int LegacySource::Read(ComPtr<MPacket>& packet) {
  if (recording_ || images_ || mxf_) return ReadOne(packet);
  return fixes_.Hand(
      *holder_->Get(), [this](ComPtr<MPacket>& next) { return ReadOne(next); }, packet);
}

int LegacySource::ReadOne(ComPtr<MPacket>& packet) {
  if (!readAhead_.empty()) {
    packet = std::move(readAhead_.front());
    readAhead_.pop_front();
    return 0;
  }
  if (recording_) {
    const HRESULT result = recording_->ReadPacket(packet);
    if (result == kErrTimeout) return AVERROR_EXIT;
    return result == AVERROR_EOF || Succeeded(result) ? result : AVERROR(EIO);
  }
  if (images_) return images_->ReadPacket(packet, 0);
  if (mxf_) return ReadMxf(packet);
  const int result = ReadFromDemuxer(packet);
  if (result >= 0 && index_ && ++packetsRead_ % kPacketsPerRefresh == 0) RefreshIndex();
  return result == kErrTimeout ? AVERROR_EXIT : result;
}

int LegacySource::SeekToTime(int64_t time) {
  ForgetReadAhead();
  fixes_.ForgetPlace();
  const Time wanted = time * (kSecond / AV_TIME_BASE);
  if (recording_) {
    recording_->Seek(wanted);
    return 0;
  }
  if (images_) return Succeeded(images_->Seek(wanted, 0, false)) ? 0 : -1;
  if (index_) RefreshIndex();
  TakeLateMxf();
  if (mxf_) return Succeeded(mxf_->Seek(wanted, 0, false)) ? 0 : -1;
  AVFormatContext& context = *holder_->Get();
  if (IsSinglePicture(context)) {
    // Wherever the target lies, the one picture shows there; FFmpeg reads it from the input's own file, which no seek
    // winds back.
    return holder_->CallWithTimeout(0, [&] {
      const int result = av_seek_frame(&context, -1, 0, AVSEEK_FLAG_BACKWARD);
      if (result < 0 || !context.pb) return result;
      return static_cast<int>(std::min<int64_t>(avio_seek(context.pb, 0, SEEK_SET), 0));
    });
  }
  // FFmpeg seeks on its own clock, from which the source's may be a round of the MPEG clock on.
  const int64_t shift = context.nb_streams > 0 ? av_rescale_q(StampShift(*context.streams[0]),
                                                              context.streams[0]->time_base, AV_TIME_BASE_Q)
                                               : 0;
  // At the start, the seek keeps the packets that streams have before the first picture: the sound that primes its
  // decoder, which a seek by the picture's index would leave out.
  // FFmpeg's search by time fails at some targets where an earlier one finds the key frame before them (RealMedia's);
  // a transport or program stream that it fails goes on by bytes instead.
  return SeekTellingTimes(time, kTimeBackOff, !IsSoughtByBytes(context), [&](int64_t at) {
    return holder_->CallWithTimeout(0, [&] {
      return at <= 0 ? SeekToFirstPackets(context, at - shift, AVSEEK_FLAG_BACKWARD)
                     : SeekFormatContext(context, -1, at - shift, AVSEEK_FLAG_BACKWARD);
    });
  });
}

int LegacySource::SeekToByte(int64_t offset) {
  ForgetReadAhead();
  fixes_.ForgetPlace();
  if (recording_ || images_ || mxf_) return -1;
  return SeekTellingTimes(offset, kByteBackOff, false, [&](int64_t at) {
    return holder_->CallWithTimeout(0, [&] { return av_seek_frame(holder_->Get(), -1, at, AVSEEK_FLAG_BYTE); });
  });
}

bool LegacySource::MayMislabelLead() {
  const AVFormatContext& context = *holder_->Get();
  const int lead = av_find_default_stream_index(const_cast<AVFormatContext*>(&context));
  // The packets of other streams may come first, from a page that tells its time, as the lead's does not.
  for (size_t at = 0; at < kMaxReadAhead; ++at) {
    const MPacket* packet = ReadAhead(at);
    if (!packet) return false;
    if (MayMislabelAfterSeek(context, packet->Av())) return true;
    if (packet->StreamIndex() == lead) return false;
  }
  return false;
}

int LegacySource::SeekTellingTimes(int64_t at, int64_t step, bool retreats,
                                   const std::function<int(int64_t)>& seekThere) {
  const auto seek = [&](int64_t to) {
    fixes_.ForgetPlace();
    const int result = seekThere(to);
    if (result >= 0) fixes_.Landed(*holder_->Get());
    return result;
  };
  int result = seek(at);
  for (; at > 0 && (result >= 0 || retreats); step *= 2) {
    if (result >= 0 && !MayMislabelLead()) break;
    ForgetReadAhead();
    at = std::max<int64_t>(at - step, 0);
    result = seek(at);
  }
  return result;
}

}  // namespace drevo
