#include "reader/sources/ffmpeg/demuxer_input.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text/paths.h"
#include "decoders/mpeg2/headers.h"
#include "media/ffmpeg/container.h"
#include "media/format/frame_duration.h"
#include "platform/sync/clock.h"
#include "reader/sources/ffmpeg/duration_scan.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/sources/ffmpeg/seek_format_context.h"

namespace drevo {
namespace {

constexpr int kReadAttempts = 32;
constexpr int64_t kTimeSeekLimitMs = 10'000;
constexpr int kErrNoSuchStream = -1;
bool OpensWithStartCode(std::span<const uint8_t> payload) {
  const auto first = std::ranges::find_if(payload, [](uint8_t byte) { return byte != 0; });
  return first - payload.begin() >= 2 && first != payload.end() && *first == 1;
}

/// Where the headers that begin a picture of MPEG video start, if the payload holds no other start code before them.
/// FFmpeg's parser ends a picture at the first such header after its slices, so the tail of a picture that a seek cut
/// into holds slices before them, or, where it was cut within its last slice, no start code at all: then the parser
/// hands out that tail together with the picture after it.
std::optional<size_t> MpegPictureStart(std::span<const uint8_t> payload) {
  constexpr std::array<uint8_t, 3> kStartCode = {0, 0, 1};
  const auto found = std::ranges::search(payload, kStartCode);
  if (found.empty() || found.end() == payload.end()) return std::nullopt;
  const uint8_t code = *found.end();
  if (code != mpeg2::kSequenceHeader && code != mpeg2::kGroup && code != mpeg2::kPicture) return std::nullopt;
  return static_cast<size_t>(found.begin() - payload.begin());
}

void ShiftStamps(MPacket& packet, Time offset) {
  const int64_t ticks = Time100nsToTimeBase(offset, packet.Format().timeBase);
  for (int64_t* stamp : {&packet.Av().pts, &packet.Av().dts}) {
    if (*stamp != AV_NOPTS_VALUE) *stamp = av_sat_add64(*stamp, ticks);
  }
}

/// A request that the server refused, or a connection that failed, as FFmpeg's network protocols tell it.
bool IsConnectionFailure(int error) {
  switch (error) {
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_UNAUTHORIZED:
    case AVERROR_HTTP_FORBIDDEN:
    case AVERROR_HTTP_NOT_FOUND:
    case AVERROR_HTTP_OTHER_4XX:
    case AVERROR_HTTP_SERVER_ERROR:
    case AVERROR(ECONNRESET):
    case AVERROR(ECONNREFUSED):
    case AVERROR(ECONNABORTED):
    case AVERROR(EPIPE):
    case AVERROR(ETIMEDOUT):
    case AVERROR(EHOSTUNREACH):
    case AVERROR(ENETUNREACH): return true;
    default: return false;
  }
}

/// What the reader has chosen and found out holds for the same source opened again.
void CopyStreamSettings(const AVFormatContextFFM& from, AVFormatContextFFM& to) {
  to.Get()->duration = std::max(to.Get()->duration, from.Get()->duration);
  for (int index = 0; from.Stream(index) && to.Stream(index); ++index) {
    const AVStream& old = *from.Stream(index);
    AVStream& stream = *to.Stream(index);
    stream.discard = old.discard;
    stream.time_base = old.time_base;
    stream.r_frame_rate = old.r_frame_rate;
    stream.avg_frame_rate = old.avg_frame_rate;
    to.SetCodecTiming(stream, from.GetCodecTiming(old));
  }
}

/// The container's own time for a position. The start is sought as early as can be, so that no stream loses a packet.
Time ContainerTime(const AVFormatContext& context, Time position) {
  const Time start = StartTimeOf(context);
  return position > 0 ? av_sat_add64(position, start) : std::min<Time>(start, 0);
}

}  // namespace

DemuxerInput::DemuxerInput(CSRWComPtr<AVFormatContextFFM>& published, AbortFlag& abort, OpenPlan plan)
    : published_(published),
      plan_(std::move(plan)),
      holder_(published.Get()),
      readMode_(ChooseReadMode()),
      backgroundRead_(abort),
      fixes_(ContainerOf(Context()), !IsUrl(plan_.name)) {}

DemuxerInput::ReadMode DemuxerInput::ChooseReadMode() const {
  const AVFormatContext& context = Context();
  if (HasUrlScheme(plan_.name, u"udp") || !context.pb || ContainerOf(context).receivesPackets) {
    return ReadMode::kInterrupted;
  }
  const bool isLocalFile = !IsUrl(plan_.name) && context.pb->seekable && !ContainerOf(context).namesOtherSources;
  return isLocalFile ? ReadMode::kUnlimited : ReadMode::kInBackground;
}

void DemuxerInput::StartIndex(bool searchable) {
  index_.emplace(avio_size(Context().pb), Duration(),
                 ReadsMpegPicturesFromTheirPlace() || MayOpenPicturesWithContainerPackets());
  searchable_ = searchable;
}

Time DemuxerInput::Duration() const { return std::max(DurationOf(Context()), holder_->GrownLength()); }

// The stream by which FFmpeg seeks. It prefers video to audio, but not when that is discarded or a cover picture.
LeadStream DemuxerInput::Lead() const {
  const AVStream* stream = holder_->Stream(av_find_default_stream_index(&Context()));
  if (!stream || stream->discard == AVDISCARD_ALL) return {};
  return {stream->index, holder_->GetStreamFormat(*stream)->mediaType};
}

// Known once the first packet has been read without a seek before it, by its place in the file or, where that is not
// known, by its time (FFmpeg may guess another decoding time for the same packet after a seek); until then told from
// where FFmpeg saw the stream start, which reordered pictures may put before the first packet by the pictures that its
// decoder holds back.
bool DemuxerInput::LiesPastTheStart(const MPacket& lead) const {
  constexpr int kLeadingPictures = 2;
  constexpr Time kLeastLead = 100 * kMillisecond;
  if (firstLead_ && firstLead_->stream == lead.StreamIndex()) {
    const int64_t position = lead.Av().pos;
    if (position >= 0 && firstLead_->position >= 0) return position > firstLead_->position;
    const Time time = lead.PresentationTime();
    return time != kNoTime && firstLead_->time != kNoTime && time > firstLead_->time;
  }
  const AVStream* stream = holder_->Stream(lead.StreamIndex());
  const Time time = lead.PresentationTime();
  if (!stream || stream->start_time == AV_NOPTS_VALUE || time == kNoTime) return false;
  const Time start = av_sat_sub64(TimestampTo100ns(stream->start_time, stream->time_base), StartTimeOf(Context()));
  const MStreamFormat& format = lead.Format();
  const int delay = format.parameters ? format.parameters->video_delay : 0;
  const Time frame = lead.IsVideo() ? FrameRateToDuration(format.frameRate, 0) : 0;
  return time > av_sat_add64(start, std::max(kLeastLead, (delay + kLeadingPictures) * frame));
}

// Only inputs that are sought by bytes anyway are at their start at byte 0: other demuxers would take what they find
// there for a packet.
HRESULT DemuxerInput::Rewind() { return IsSoughtByBytes(Context()) ? SeekToByte(0) : Reopen(); }

HRESULT DemuxerInput::ReadPastErrors(ComPtr<MPacket>& packet, uint32_t timeoutMs) {
  if (broken_) return kErrConnectionLost;
  AVIOContext* io = Context().pb;
  const int64_t from = io ? avio_tell(io) : -1;
  for (int attempt = 1;; ++attempt) {
    const HRESULT result = Read(packet, timeoutMs);
    if (result == kErrTimeout) return result;
    // The packet may have been cut short, and it is handed out all the same.
    if (HasLostConnection() || (IsUrl(plan_.name) && IsConnectionFailure(result))) {
      packet = nullptr;
      broken_ = true;
      return kErrConnectionLost;
    }
    // Memory that ran out damaged nothing, and the packet that it cost is not to be read past. A file that cannot be
    // read up to its end has been searched to it already.
    if (Succeeded(result) || result == AVERROR_EOF || result == E_OUTOFMEMORY || result == kErrDevice) return result;
    if (attempt < kReadAttempts && !(io && io->eof_reached)) continue;
    if (IsStuck(from, result)) {
      broken_ = true;
      return kErrConnectionLost;
    }
    return result;
  }
}

// A demuxer takes a read error for the end of its input and drops the packet that it was reading, or hands out what
// it had of it. Reading on would give packets that do not follow the ones before. A server that closes the connection
// early may look like the end, but for the bytes that it said would come.
bool DemuxerInput::HasLostConnection() const {
  AVIOContext* io = Context().pb;
  if (!IsUrl(plan_.name) || !io || holder_->IsAborted()) return false;
  if (io->error < 0 && io->error != AVERROR_EOF && io->error != AVERROR_EXIT) return true;
  const int64_t size = avio_size(io);
  return io->eof_reached && size > 0 && avio_tell(io) < size;
}

// A demuxer whose reads of a remote input keep failing without getting any further has been refused the bytes that it
// asked for: a server that fails a request for a range, or answers it with the whole file, makes FFmpeg go on with the
// connection that it had, which does not lead to them. Damage would be read through. Where the connection has reached
// the end, FFmpeg's own word for a range that did not come tells the refusal from the end that a demuxer meets.
bool DemuxerInput::IsStuck(int64_t from, int error) const {
  AVIOContext* io = Context().pb;
  if (!IsUrl(plan_.name) || !io || holder_->IsAborted() || avio_tell(io) != from) return false;
  return !io->eof_reached || error == AVERROR(EPERM);
}

// What this input adds to the fixes of the packets read: its check after a byte seek, and its own stamps.
class DemuxerInput::Fixing final : public PacketFixes::Demuxer {
 public:
  Fixing(DemuxerInput& input, uint32_t timeoutMs) : input_(input), timeoutMs_(timeoutMs) {}

  int ReadPacket(ComPtr<MPacket>& packet) override {
    const HRESULT result = input_.ReadFrame(packet, timeoutMs_);
    if (Failed(result)) return result;
    return packet->SetStreamInfo(*input_.holder_) == S_OK ? 0 : kErrNoSuchStream;
  }
  bool IsIdle() const override { return !input_.backgroundRead_.IsRunning(); }
  bool Refuses(MPacket& packet) override { return input_.IsDamagedBySeek(packet); }
  void Restamp(MPacket& packet) override {
    input_.StampBareSeekPoint(packet);
    input_.StampFirstPicture(packet);
    if (input_.clockOffset_ != 0) ShiftStamps(packet, input_.clockOffset_);
    packet.RemoveStartOffset();
    if (input_.index_ && packet.IsVideo()) input_.index_->AddPacket(packet);
  }

 private:
  DemuxerInput& input_;
  const uint32_t timeoutMs_;
};

HRESULT DemuxerInput::Read(ComPtr<MPacket>& packet, uint32_t timeoutMs) {
  // Memory that ran out in a read may have cost more than its packet: FFmpeg goes on for good without a parser that it
  // could not make after a seek, and its demuxers and parsers drop what they had gathered of a picture. A seek undoes
  // none of it, so the input reads nothing more until a move has opened it afresh.
  if (spoilt_) return E_OUTOFMEMORY;
  Fixing fixing(*this, timeoutMs);
  const HRESULT result = fixes_.Hand(
      Context(), [&](ComPtr<MPacket>& next) { return fixes_.Fix(Context(), fixing, next); }, packet);
  spoilt_ = result == E_OUTOFMEMORY;
  if (Failed(result)) return result;
  const auto isLead = [&] { return packet->StreamIndex() == Lead().index; };
  if (packet->IsVideo() && packet->IsKeyFrame() && isLead()) keyFrameSpacing_.Follow(*packet);
  if (!moved_ && !firstLead_ && isLead()) {
    firstLead_ = FirstPacket{packet->StreamIndex(), packet->Av().pos, packet->PresentationTime()};
  }
  return S_OK;
}

HRESULT DemuxerInput::ReadFrame(ComPtr<MPacket>& packet, uint32_t timeoutMs) {
  std::optional<Deadline> deadline;
  for (;;) {
    int result;
    if (readMode_ == ReadMode::kInBackground) {
      result = backgroundRead_.Read(*holder_, packet, timeoutMs);
    } else {
      packet = MPacket::Create();
      result = holder_->ReadFrame(packet->Av(), readMode_ == ReadMode::kInterrupted ? timeoutMs : 0);
    }
    if (result != AVERROR(EAGAIN)) return result;
    if (!deadline) deadline = timeoutMs > 0 ? Deadline(std::chrono::milliseconds(timeoutMs)) : Deadline::Never();
    if (deadline->HasPassed()) return kErrTimeout;
  }
}

// A byte seek may land inside a picture. FFmpeg hands out its tail as a key frame, with the stamp of the next picture,
// and counts on from there; the stamps are right again once a later container packet has brought its own.
bool DemuxerInput::IsDamagedBySeek(MPacket& packet) {
  if (unsettledStream_ != packet.StreamIndex()) return false;
  AVPacket& av = packet.Av();
  const int64_t position = av.pos;
  const bool readsMpeg = ReadsMpegPicturesFromTheirPlace();
  bool isWhole = false;
  if (!unsettledPosition_) {
    if (ContainerOf(Context()).Is(Container::kTransportStream)) {
      isWhole = OpensWithStartCode(packet.Payload());
      // A seek to a key frame's own place meets that key frame first, opening with its headers, where each picture
      // opens the container packet that it begins in. Where it meets the tail of the picture before, pictures begin
      // within container packets here, and so the index finds every key frame by the picture before it from now on.
      const std::optional<int64_t> keyFramePlace = std::exchange(soughtKeyFramePlace_, std::nullopt);
      const bool opensKeyFrame = packet.IsKeyFrame() && MpegPictureStart(packet.Payload()) == size_t{0};
      if (keyFramePlace && !(position == *keyFramePlace && opensKeyFrame)) index_->FindKeyFramesByThePictureBefore();
    } else if (readsMpeg && packet.IsKeyFrame() && av.pts != AV_NOPTS_VALUE) {
      // A stamped key frame bears the stamps of the container packet where the seek landed, which are its own. What
      // comes before its headers is the end of the picture before it, which reading on to it leaves in that one.
      if (const std::optional<size_t> start = MpegPictureStart(packet.Payload())) {
        av.data += *start;
        av.size -= static_cast<int>(*start);
        isWhole = true;
      }
    }
    unsettledPosition_ = position;
    // The stamps of the container packet where the seek landed are those of the first picture that begins in it.
    if (!isWhole && readsMpeg && position >= 0 && av.pts != AV_NOPTS_VALUE && av.dts != AV_NOPTS_VALUE)
      tornTail_ = TornTail{position, av.pts, av.dts};
  } else {
    isWhole = position >= 0 && position != *unsettledPosition_;
    // FFmpeg gives that picture neither the place nor the stamps that reading on to it gives, for it begins in the
    // container packet where the torn one began, which took them; it is whole, and they are the ones it gets from
    // there.
    const std::optional<TornTail> tail = std::exchange(tornTail_, std::nullopt);
    if (tail && position < 0 && packet.IsKeyFrame() && MpegPictureStart(packet.Payload()) == 0) {
      av.pos = tail->position;
      av.pts = tail->pts;
      av.dts = tail->dts;
      isWhole = true;
    }
  }
  if (isWhole) unsettledStream_.reset();
  return !isWhole;
}

// FFmpeg's parser of MPEG video, in a program stream, gives each picture the place and stamps of the container packet
// that it begins in, and where a seek lands there, it hands out the tail of the picture before as a picture of its own.
bool DemuxerInput::ReadsMpegPicturesFromTheirPlace() const {
  return ContainerOf(Context()).Is(Container::kProgramStream) && LeadsWithMpegVideo();
}

// FFmpeg's muxer, as most do, begins a container packet with each picture, but a transport stream need not. The first
// seek to a key frame's own place tells (`IsDamagedBySeek`).
bool DemuxerInput::MayOpenPicturesWithContainerPackets() const {
  return ContainerOf(Context()).Is(Container::kTransportStream) && LeadsWithMpegVideo();
}

bool DemuxerInput::LeadsWithMpegVideo() const {
  const LeadStream lead = Lead();
  if (lead.type != MediaType::kVideo) return false;
  const AVCodecID codec = Context().streams[lead.index]->codecpar->codec_id;
  return codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_MPEG1VIDEO;
}

void DemuxerInput::StampFirstPicture(MPacket& packet) const {
  AVPacket& av = packet.Av();
  if (!unstampedFirstPicture_ || av.pos != *unstampedFirstPicture_ || av.pts != AV_NOPTS_VALUE ||
      packet.StreamIndex() != Lead().index) {
    return;
  }
  av.pts = Context().streams[Lead().index]->start_time;
}

void DemuxerInput::SetBareSeekPoints(std::vector<BareSeekPoint> points, int64_t frame) {
  bareSeekPoints_ = std::move(points);
  bareFrame_ = frame;
}

std::optional<BareSeekPoint> DemuxerInput::BareSeekPointBefore(Time time) const {
  const LeadStream lead = Lead();
  if (bareFrame_ <= 0 || lead.type != MediaType::kVideo) return std::nullopt;
  const AVRational base = Context().streams[lead.index]->time_base;
  const auto startOf = [&](const BareSeekPoint& point) { return TimestampTo100ns(point.picture * bareFrame_, base); };
  const auto after = std::ranges::upper_bound(bareSeekPoints_, time, {}, startOf);
  if (after == bareSeekPoints_.begin()) return std::nullopt;
  return *std::prev(after);
}

// FFmpeg stamps none of the pictures of a bare stream. The first that a decoder gives from a seek point is the one
// that the count of the open placed there, so it carries that place, and those after it follow on.
void DemuxerInput::StampBareSeekPoint(MPacket& packet) const {
  AVPacket& av = packet.Av();
  if (bareFrame_ <= 0 || av.stream_index != Lead().index || av.pos < 0 || av.pts != AV_NOPTS_VALUE) return;
  const auto point = std::ranges::lower_bound(bareSeekPoints_, av.pos, {}, &BareSeekPoint::position);
  if (point == bareSeekPoints_.end() || point->position != av.pos) return;
  av.pts = point->picture * bareFrame_;
}

HRESULT DemuxerInput::SeekToTime(Time time, int flags) {
  if (!(flags & AVSEEK_FLAG_BYTE)) return SeekByTimeOnly(time, flags);
  CancelRead();
  const Time target = ContainerTime(Context(), time);
  const HRESULT result = SeekToByte(EstimateBytePosition(Context(), Time100nsToTimeBase(target)));
  if (Succeeded(result) && !CarriesTimes(Context())) clockOffset_ = target;
  return result;
}

HRESULT DemuxerInput::SeekByTimeOnly(Time time, int flags) {
  CancelRead();
  if (ContainerOf(Context()).Is(Container::kHls)) {
    // Its seek goes to the first key frame behind the target, and fails at both ends of the playlist.
    if (Duration() > 0) time = std::min(time, Duration() - kSecond);
    if (time <= 0) return Reopen();
  }
  const int64_t target = Time100nsToTimeBase(ContainerTime(Context(), time));
  const HRESULT result = Move(kTimeSeekLimitMs, [&] {
    return time <= 0 && !(flags & AVSEEK_FLAG_ANY) ? SeekToFirstPackets(Context(), target, flags)
                                                   : SeekFormatContext(Context(), -1, target, flags);
  });
  // Some indexes have no entry as early as the first packet.
  return Failed(result) && time <= 0 && CanSeekByBytes(Context()) ? SeekToByte(0) : result;
}

bool DemuxerInput::MayMislabelAfterSeek(const MPacket& packet) const {
  return drevo::MayMislabelAfterSeek(Context(), packet.Av());
}

HRESULT DemuxerInput::SeekToByte(int64_t position) {
  const HRESULT result = Move(0, [&] { return SeekToBytePosition(Context(), position); });
  if (Failed(result) || position == 0 || !IsSoughtByBytes(Context())) return result;
  if (const LeadStream lead = Lead(); lead.type == MediaType::kVideo) unsettledStream_ = lead.index;
  if (index_ && MayOpenPicturesWithContainerPackets() && index_->IsKeyFramePlace(position)) {
    soughtKeyFramePlace_ = position;
  }
  return result;
}

HRESULT DemuxerInput::SeekToEnd() {
  const int64_t target = Time100nsToTimeBase(kLongestSource);
  return Move(plan_.timeoutMs, [&] { return SeekFormatContext(Context(), -1, target, AVSEEK_FLAG_BACKWARD); });
}

HRESULT DemuxerInput::RewindPicture() {
  return Move(0, [this] {
    const int result = av_seek_frame(&Context(), -1, 0, AVSEEK_FLAG_BACKWARD);
    if (result < 0 || !Context().pb) return result;
    return static_cast<int>(std::min<int64_t>(avio_seek(Context().pb, 0, SEEK_SET), 0));
  });
}

HRESULT DemuxerInput::Move(int64_t timeoutMs, const std::function<int()>& seek) {
  CancelRead();
  if (holder_->IsAborted()) return kErrTimeout;
  if (spoilt_) {
    if (const HRESULT reopened = Reopen(); Failed(reopened)) return reopened;
  }
  ForgetPlace();
  moved_ = true;
  const int result = holder_->CallWithTimeout(timeoutMs, seek);
  if (holder_->TimedOut()) return kErrTimeout;
  if (result >= 0) fixes_.Landed(Context());
  // The server refused the request that would have led there, or the connection failed on the way.
  if (IsUrl(plan_.name) && IsConnectionFailure(result)) broken_ = true;
  return std::min(result, 0);
}

void DemuxerInput::ForgetPlace() {
  // A seek asks the server again from where it lands, rather than taking what came before the break from the buffer.
  if (AVIOContext* io = Context().pb; io && std::exchange(broken_, false)) {
    avio_flush(io);
    io->error = 0;
  }
  clockOffset_ = 0;
  unsettledStream_.reset();
  unsettledPosition_.reset();
  soughtKeyFramePlace_.reset();
  tornTail_.reset();
  fixes_.ForgetPlace();
  keyFrameSpacing_.StartRun();
  if (index_) index_->StartRun();
}

HRESULT DemuxerInput::ReviewEnd(int flags) {
  // A remote file may have grown, or its connection may have been closed.
  if (IsUrl(plan_.name)) {
    if (const HRESULT result = Reopen(); Failed(result)) return result;
  }
  if (Duration() > 0) return S_OK;

  const HRESULT result = FindLastTime(*this, flags);
  if (index_) index_->SetDuration(Duration());
  return result;
}

HRESULT DemuxerInput::Reopen() {
  CancelRead();
  ComPtr<AVFormatContextFFM> holder = AVFormatContextFFM::Create(holder_->GetAbortFlag());
  const int result = OpenAndProbe(*holder, plan_);
  if (holder->IsAborted()) return kErrTimeout;
  if (result < 0) return result;

  CopyStreamSettings(*holder_, *holder);
  spoilt_ = false;
  ForgetPlace();
  holder_ = holder;
  published_.Assign(std::move(holder));
  return S_OK;
}

}  // namespace drevo
