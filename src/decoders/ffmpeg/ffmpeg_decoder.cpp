#include "decoders/ffmpeg/ffmpeg_decoder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "decoders/dv/picture_description.h"
#include "decoders/ffmpeg/ass_dialogue.h"
#include "decoders/ffmpeg/picture_stamp.h"
#include "decoders/ffmpeg/stream_repair.h"
#include "decoders/hardware/hardware_decoder.h"
#include "media/ffmpeg/stream_info.h"
#include "props/props.h"

namespace drevo {
namespace {

/// Audio is never reordered, so a presentation time far from the decoding time is a broken one.
Time StartOfSamples(const AVFrame& samples, AVRational timeBase) {
  constexpr double kLargestDelay = 10 * kSecond;
  const Time presentation = TimestampTo100ns(samples.pts, timeBase);
  const Time decoding = TimestampTo100ns(samples.pkt_dts, timeBase);
  const bool bothKnown = presentation != kNoTime && decoding != kNoTime;
  if (bothKnown && std::abs(static_cast<double>(presentation) - decoding) > kLargestDelay) return decoding;
  return TimestampTo100ns(samples.best_effort_timestamp, timeBase);
}

/// How far into the decoding times the stream's edit starts it: from its first packet to the first that the edit keeps.
int64_t LeadingCutOf(AVStream& stream) {
  const AVIndexEntry* first = avformat_index_get_entry(&stream, 0);
  if (!first || !(first->flags & AVINDEX_DISCARD_FRAME)) return 0;
  for (int i = 1; const AVIndexEntry* entry = avformat_index_get_entry(&stream, i); ++i) {
    if (!(entry->flags & AVINDEX_DISCARD_FRAME)) return entry->timestamp - first->timestamp;
  }
  return 0;
}

}  // namespace

ComPtr<MDecoderFFM> MDecoderFFM::Create(XMLNodePtr options, Threads threads) {
  return MakeCounted<MDecoderFFM>(std::move(options), threads);
}

HRESULT MDecoderFFM::OpenCodec() {
  if (!IsVideo() && !IsAudio() && !IsSubtitle()) return kErrUnsupportedStream;
  AVStream& stream = *GetStream();
  // The source puts a doubled clock right as it opens, before it reads on; one that reaches the decoder all the same is
  // put right in its copy alone, for the thread that reads the source uses the stream.
  if (const AVRational corrected = CorrectedGxfTimeBase(*GetContext()->Get(), stream);
      av_cmp_q(corrected, Timing().timeBase) != 0) {
    RelabelTimeBase(corrected);
  }
  if (IsSubtitle() && GetParameters()->codec_id == AV_CODEC_ID_NONE) return S_OK;
  if (IsVideo() && Get(Options(), u"decoder.dxva2", 0) > 0) acceleration_.emplace();
  const HRESULT result =
      session_.Open(*GetParameters(), Timing().timeBase, [this](AVCodecContext& context) { Configure(context); });
  opensAudio_ = true;
  if (Failed(result) || !IsVideo()) return result;
  skips_ = !IsIntraOnly(GetParameters()->codec_id);
  session_.SetLeadingCut(LeadingCutOf(stream));
  OpenSeekSession();
  return result;
}

void MDecoderFFM::Configure(AVCodecContext& context) {
  if (acceleration_) acceleration_->Attach(context);
  // Frame threads hold back as many blocks of sound as there are threads, and an audio stream has no end packet to
  // let them out: a FLAC file would lose its last seconds. Sound decodes fast enough on one thread.
  if (threads_ == Threads::kOne || context.codec_type == AVMEDIA_TYPE_AUDIO) context.thread_count = 1;
  if (threads_ == Threads::kSlices) context.thread_type = FF_THREAD_SLICE;
  // A DV picture is described from its packet, so it must not come out late.
  if (context.codec_id == AV_CODEC_ID_DVVIDEO) context.thread_type = FF_THREAD_SLICE;
}

void MDecoderFFM::OpenSeekSession() {
  const AVCodecContext& main = *session_.Context();
  if (acceleration_ || !IsIntraOnly(main.codec_id) || main.active_thread_type != FF_THREAD_FRAME) return;
  const bool hasSlices = main.codec->capabilities & AV_CODEC_CAP_SLICE_THREADS;
  const HRESULT result = seekSession_.Open(*GetParameters(), Timing().timeBase, [&](AVCodecContext& context) {
    Configure(context);
    context.thread_type = FF_THREAD_SLICE;
    if (!hasSlices) context.thread_count = 1;
  });
  seeking_ = Succeeded(result);
}

void MDecoderFFM::CloseCodec() {
  unfinished_.Reset();
  seekSession_.Close();
  session_.Close();
  acceleration_.reset();
  seeking_ = skips_ = spent_ = presentationStamps_ = false;
  lastStart_ = kNoTime;
  wanted_.WantAll();
  wanted_.ForgetDecoded();
  run_ = {};
  references_.Reset();
  heldReference_ = {};
}

void MDecoderFFM::Flush() {
  unfinished_.Reset();
  heldReference_ = {};
  lastStart_ = kNoTime;
  lastDecodingStamp_ = AV_NOPTS_VALUE;
  lossLetOut_.Reset();
  references_.Reset();
  wanted_.ForgetDecoded();
  pastEnd_ = runEnded_ = false;
  picturesOut_ = 0;
  spent_ = false;
  run_ = {};
  opensAudio_ = true;
  if (!session_.Context()) return;
  session_.Flush();
  if (seekSession_.Context()) {
    seekSession_.Flush();
    seeking_ = true;
  }
}

CodecSession& MDecoderFFM::VideoSessionFor(const MPacket& packet) {
  const bool handsOver = seeking_ && !WantsAtOnce(packet) && packet.IsKeyFrame() && !seekSession_.HasFrames();
  if (handsOver) seeking_ = false;
  return seeking_ ? seekSession_ : session_;
}

Time MDecoderFFM::StartOf(const MPacket& packet) const {
  const AVPacket& av = packet.Av();
  return av.pts == AV_NOPTS_VALUE ? kNoTime : WithUserValue(TimestampTo100ns(av.pts, Timing().timeBase));
}

bool MDecoderFFM::IsUnwanted(const MPacket& packet) {
  if (!skips_ || IsEmpty(packet)) return false;
  return wanted_.IsUnwanted(StartOf(packet));
}

void MDecoderFFM::NoteStamps(const MPacket& packet) {
  const AVPacket& av = packet.Av();
  if (av.pts != AV_NOPTS_VALUE && av.dts != AV_NOPTS_VALUE && av.pts != av.dts) presentationStamps_ = true;
}

void MDecoderFFM::NoteFollowing(const MPacket& packet) {
  NoteStamps(packet);
  if (skips_ && presentationStamps_ && !IsEmpty(packet)) wanted_.Foretell(StartOf(packet));
}

bool MDecoderFFM::NeedsFollowing(const MPacket& packet) const {
  // The key picture that a position's decoding starts from is referred to, and so decoded whatever the packet after it
  // says. That verdict would only record it among the pictures left out, by which a picture decoded before it would end
  // (there is none) or a run of frame threads; so without those threads the key picture, the longest to read, goes in
  // while the packet after it is still being read.
  const bool threadsHoldBack = !session_.Context() || HoldsBack();
  const bool startsAfresh = packet.IsKeyFrame() && !wanted_.HasTold() && !threadsHoldBack;
  return !(skips_ && startsAfresh);
}

void MDecoderFFM::NoteHeldBack(const MPacket& packet) {
  // Pictures that refer to others would lose their references in a drain.
  const AVPacket& av = packet.Av();
  if (skips_ || pastEnd_) return;
  pastEnd_ = EndsRunTo(av.pts, av.duration, decodeUntil_);
}

bool MDecoderFFM::EndsRun(const MPacket& packet, bool kept, bool handedOut) {
  if (!skips_ || !HoldsBack() || runEnded_ || IsEmpty(packet)) return false;
  const AVPacket& av = packet.Av();
  const std::optional<PictureSpan> span =
      StartOf(packet) == kNoTime ? std::nullopt
                                 : std::optional(SpanOf(av.pts, av.duration, session_.Context()->ticks_per_frame));
  const size_t reordered = PictureRun::HeldBack(session_.Context()->has_b_frames, GetParameters()->video_delay);
  // Stamps that a container rounded put the picture after a millisecond on at least.
  const Time until = decodeUntil_ == kNoTime ? kNoTime : decodeUntil_ + kMillisecond;
  const std::optional<Time> last = run_.Take(span, kept, handedOut, reordered, until, WithUserValue(lastStart_));
  if (last) lastOfRun_ = *last;
  return last.has_value();
}

bool MDecoderFFM::SpendsAtRunEnd() const {
  return skips_ && session_.Context() && HoldsBack() && !session_.CanEmptyThreads();
}

std::optional<PictureSpan> MDecoderFFM::Foresee(const MPacket& packet) const {
  // Pictures that stand alone come out in the order of their packets, each as soon as its packet has gone in, unless
  // frame threads hold them back.
  const AVPacket& av = packet.Av();
  if (!IsVideo() || skips_ || acceleration_ || !session_.Context() || IsEmpty(packet) || av.pts == AV_NOPTS_VALUE)
    return std::nullopt;
  const CodecSession& session = seeking_ ? seekSession_ : session_;
  // Frame threads that hold no picture, as before a run and once they have given out its last, hold none back.
  const bool holdsBack = !seeking_ && HoldsBack() && !session_.HoldsNoPicture();
  if (session.HasFrames() || holdsBack) return std::nullopt;
  return SpanOf(av.pts, av.duration, session_.Context()->ticks_per_frame);
}

std::optional<PictureSpan> MDecoderFFM::ForeseeBesideHeld(const MPacket& packet) const {
  if (!IsVideo() || acceleration_ || seeking_ || !session_.Context() || session_.HasFrames() || IsEmpty(packet) ||
      !wanted_.WantsAll())
    return std::nullopt;
  const AVCodecID codec = GetParameters()->codec_id;
  if (codec != AV_CODEC_ID_MPEG1VIDEO && codec != AV_CODEC_ID_MPEG2VIDEO) {
    return skips_ && HoldsBack() ? ForeseeBehindThreads() : std::nullopt;
  }
  // Only one reference picture may wait: where one did not come out, the order is no longer known.
  if (heldReference_.waiting != 1) return std::nullopt;
  const std::optional<mpeg2::PictureOrder> order = mpeg2::FindPictureOrder(packet.Payload());
  if (!order) return std::nullopt;
  const bool before = order->type == mpeg2::kBidirectional;
  const int64_t stamp = before ? packet.Av().pts : heldReference_.stamp;
  const int64_t duration = before ? packet.Av().duration : heldReference_.duration;
  if (stamp == AV_NOPTS_VALUE) return std::nullopt;
  return SpanOf(stamp, duration, session_.Context()->ticks_per_frame);
}

std::optional<PictureSpan> MDecoderFFM::ForeseeBehindThreads() const {
  // The stamps tell the order of showing only where they are presentation stamps, and each packet holds a picture
  // only where the pictures are not fields, which may come in a packet each.
  if (!presentationStamps_ || run_.unordered || !run_.lastOutTells) return std::nullopt;
  const Time shown = WithUserValue(lastStart_);
  const auto next = std::ranges::find_if(run_.settled, [&](const PictureSpan& span) { return span.start > shown; });
  if (next == run_.settled.end()) return std::nullopt;
  return *next;
}

bool MDecoderFFM::WantsAtOnce(const MPacket& packet) const {
  // A picture wanted alone, and the one after it that ends its display, are wanted at once too: threads that decode
  // many at a time would give the second only once one of them has decoded it on its own.
  return !StartsRun(packet) && (!IsSettled() || decodeUntil_ != kNoTime);
}

bool MDecoderFFM::StartsRun(const MPacket& packet) const { return !skips_ && BeginsRun(packet, decodeUntil_); }

HRESULT MDecoderFFM::DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) {
  if (!session_.Context()) return IsRestart(*packet) ? E_UNEXPECTED : S_FALSE;
  if (IsRestart(*packet) && packet != unfinished_) Flush();
  if (IsVideo()) return DecodeVideo(*packet, frame);
  return IsAudio() ? DecodeAudio(packet, frame) : DecodeSubtitle(*packet, frame);
}

HRESULT MDecoderFFM::DecodeVideo(const MPacket& packet, ComPtr<MFrameFFM>& frame) {
  lossLetOut_.Note(packet);
  NoteStamps(packet);
  if (packet.Av().size > 0 && packet.Av().dts != AV_NOPTS_VALUE) lastDecodingStamp_ = packet.Av().dts;
  const AVCodecParameters& codec = *GetParameters();
  const std::optional<mpeg2::PictureOrder> order =
      references_.Note(codec.codec_id, {codec.extradata, static_cast<size_t>(std::max(codec.extradata_size, 0))},
                       packet.Payload(), packet.Av().pts, packet.Av().dts);
  if (order && order->type != mpeg2::kBidirectional)
    heldReference_ = {packet.Av().pts, packet.Av().duration, heldReference_.waiting + 1};
  CodecSession& session = VideoSessionFor(packet);
  const bool unwanted = IsUnwanted(packet);
  if (skips_) session.SetDiscard(unwanted ? AVDISCARD_NONREF : AVDISCARD_DEFAULT);
  if (&session == &session_ && HoldsBack()) NoteHeldBack(packet);
  AVFramePtr picture;
  HRESULT result = session.TryDecodeVideo(packet.Av(), picture);
  // Past the picture that `DecodeUntil` names, the frame threads give out what they hold rather than take more.
  if (!picture && Succeeded(result) && &session == &session_ && pastEnd_ && HoldsBack()) {
    picture = session_.DrainFrame();
  }
  if (EndsRun(packet, !unwanted, !session.WithholdsLastFed())) {
    // Threads that can be emptied keep the references, so that play after the run goes on from it; a drain spends
    // them.
    runEnded_ = true;
    if (!session.EmptyThreads()) {
      session.Drain();
      spent_ = true;
    }
    if (!picture) picture = session.TakeFrame();
    if (picture) result = S_OK;
  }
  // The pictures that the threads were to let out are lost with a context that found no memory for them, and the
  // next to come out would stand for theirs.
  if (session.TakeOutOfMemory()) return E_OUTOFMEMORY;
  if (!picture) return result;
  picturesOut_ = std::min(picturesOut_ + 1, 2);
  if (GetParameters()->codec_id == AV_CODEC_ID_DVVIDEO)
    DescribeFromDvPacks(*picture, packet.Payload(), DvReading::kFFmpeg);
  frame = FinishPicture(std::move(picture));
  if (!frame && spent_) return S_FALSE;
  return frame ? S_OK : E_FAIL;
}

// A picture that brought no stamp and came out after the last packet takes its time from the one before. Where the
// stream ends well short of the length that its container states, the pictures that were to come before it were lost
// with the rest of the file, and that time is the slot of one of them. A length that FFmpeg estimated tells nothing.
bool MDecoderFFM::HasBorrowedTime(const AVFrame& picture) const {
  if (picture.pts != AV_NOPTS_VALUE || picture.pkt_dts != AV_NOPTS_VALUE) return false;
  const ComPtr<AVFormatContextFFM> holder = GetContext();
  const StreamTiming& stream = Timing();
  if (!holder || !holder->Get() || holder->Get()->duration_estimation_method != AVFMT_DURATION_FROM_STREAM)
    return false;

  const Time frame = FrameRateToDuration(GetFrameRate(), kSecond / 25);
  Time shown = picture.best_effort_timestamp != AV_NOPTS_VALUE
                   ? TimestampTo100ns(picture.best_effort_timestamp, stream.timeBase)
                   : (lastStart_ != kNoTime ? lastStart_ + frame : kNoTime);
  // Where no picture came since a position, the last packet given tells how far the stream reached.
  if (shown == kNoTime && lastDecodingStamp_ != AV_NOPTS_VALUE) {
    shown = TimestampTo100ns(lastDecodingStamp_, stream.timeBase) + frame;
  }
  // An AVI states its length in frames, and FFmpeg replaces the duration by what it finds.
  Time statedLength = stream.duration > 0 ? TimestampTo100ns(stream.duration, stream.timeBase) : 0;
  if (stream.frames > 0) statedLength = std::max(statedLength, stream.frames * frame);
  const Time start = stream.startTime != AV_NOPTS_VALUE ? TimestampTo100ns(stream.startTime, stream.timeBase) : 0;
  return shown != kNoTime && statedLength > 0 && shown + 2 * frame < start + statedLength;
}

void MDecoderFFM::PlaceHeldReference(AVFrame& picture) const {
  const AVRational timeBase = Timing().timeBase;
  const Time frame = FrameRateToDuration(GetFrameRate(), kSecond / 25);
  const int64_t last = lastStart_ != kNoTime ? Time100nsToTimeBase(lastStart_, timeBase) : AV_NOPTS_VALUE;
  if (const std::optional<int64_t> start = references_.StartOf(picture, session_.IsDraining(), timeBase, frame, last)) {
    picture.pts = picture.best_effort_timestamp = *start;
  }
}

ComPtr<MFrameFFM> MDecoderFFM::TakePendingFrame() {
  if (!IsVideo()) return nullptr;
  AVFramePtr picture = (seeking_ ? seekSession_ : session_).TakeFrame();
  if (!picture && !seeking_ && pastEnd_ && HoldsBack()) picture = session_.DrainFrame();
  return picture ? FinishPicture(std::move(picture)) : nullptr;
}

ComPtr<MFrameFFM> MDecoderFFM::FinishPicture(AVFramePtr picture) {
  if (picture->pict_type != AV_PICTURE_TYPE_B && heldReference_.waiting > 0) --heldReference_.waiting;
  if (DXVA2Context::IsOnAdapter(*picture)) {
    picture = DXVA2Context::Download(*picture);
    if (!picture) return nullptr;
    // Only a picture proves the acceleration: FFmpeg may still turn to software after it has been given a pool.
    if (const std::string text = acceleration_->TakeDescription(); !text.empty())
      Set(Options(), kAccelerationInfo, std::string_view(text));
  }
  const bool wasHeldBack = lossLetOut_.IsLetOut(*picture);
  PlaceHeldReference(*picture);
  if (wasHeldBack || HasBorrowedTime(*picture)) return nullptr;
  picture->pts = PictureStampOf(*picture);
  if (picture->pts != AV_NOPTS_VALUE) lastStart_ = TimestampTo100ns(picture->pts, Timing().timeBase);
  StampPicture(*picture, session_.Context()->ticks_per_frame);
  // Pictures of a spent decoder that show after the last picture of its run may have lost their neighbours, which
  // came in packets that it was never given.
  if (spent_ && (picture->pts == kNoTime || picture->pts > lastOfRun_)) {
    session_.DropFrames();
    return nullptr;
  }
  wanted_.CameOut(picture->pts, picture->pkt_duration);
  std::erase_if(run_.settled, [&](const PictureSpan& span) { return span.start <= picture->pts; });
  run_.lastOutTells = picture->pts != kNoTime && !picture->interlaced_frame;
  return MFrameFFM::Create(std::move(picture));
}

HRESULT MDecoderFFM::DecodeAudio(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) {
  const bool continuesPacket = std::exchange(unfinished_, nullptr) == packet;
  // Some decoders hold a block back (WMA's), which comes out only in a drain; it follows those before it.
  if (IsEmpty(*packet)) {
    AVFramePtr held = session_.DrainFrame();
    if (session_.TakeOutOfMemory()) return E_OUTOFMEMORY;
    if (!held) return kErrEndOfStream;
    held->pts = held->pkt_dts = held->best_effort_timestamp = AV_NOPTS_VALUE;
    StampSamples(*held, true);
    frame = MFrameFFM::Create(std::move(held));
    return S_OK;
  }
  if (!continuesPacket) session_.DropFrames();

  AVPacketPtr copy;
  const AVPacket& fed = std::exchange(opensAudio_, false)
                            ? WithoutStartSkip(packet->Av(), *session_.Context(), Timing().startTime, copy)
                            : packet->Av();
  AVFramePtr samples;
  const HRESULT result = session_.TryDecodeAudio(fed, samples);
  if (result == E_FAIL) Close();
  if (!samples) return result;

  if (result == kErrTryAgain) unfinished_ = packet;
  StampSamples(*samples, continuesPacket);
  frame = MFrameFFM::Create(std::move(samples));
  return result;
}

void MDecoderFFM::StampSamples(AVFrame& samples, bool continuesPacket) {
  const AVRational timeBase = Timing().timeBase;
  Time start = StartOfSamples(samples, timeBase);
  if (start == kNoTime && continuesPacket) start = samplesEnd_;

  samples.pts = WithUserValue(start);
  samples.pkt_duration = samples.sample_rate > 0 ? TimestampTo100ns(samples.nb_samples, {1, samples.sample_rate})
                                                 : TimestampTo100ns(samples.pkt_duration, timeBase);
  samplesEnd_ = start == kNoTime ? kNoTime : av_sat_add64(start, samples.pkt_duration);
}

HRESULT MDecoderFFM::DecodeSubtitle(MPacket& packet, ComPtr<MFrameFFM>& frame) {
  ComPtr<MFrameFFM> decoded = MFrameFFM::Create();
  AVSubtitle subtitle{};
  int found = 0;
  if (avcodec_decode_subtitle2(session_.Context(), &subtitle, &found, &packet.Av()) < 0) return S_FALSE;
  decoded->SetSubtitle(subtitle);
  if (!found) return S_FALSE;

  RewriteAsDialogueLines(*decoded->Subtitle());
  frame = std::move(decoded);
  return S_OK;
}

}  // namespace drevo
