/*
 * Opens one stream of a presentation and passes its packets on. Open places the segment window,
 * describes the stream and picks a demuxer; ReadPacket and Seek then go through that demuxer and
 * keep the time of the last packet and the end flag up to date. Media is probed by FFmpeg in
 * either mode, but its packets may come from BoxDemuxer instead. The demuxers work on the window
 * that this object owns, so Open has to succeed before anything is read or sought.
 */
#include "dash/stream/dash_stream.h"

#include <chrono>

#include "dash/stream/box_demuxer.h"
#include "dash/stream/ffmpeg_demuxer.h"
#include "dash/stream/text_demuxer.h"
#include "media/ffmpeg/copy_stream.h"
#include "media/ffmpeg/time_base.h"
#include "props/props.h"

namespace drevo::dash {
namespace {

constexpr int kErrNoSegment = -1;
constexpr size_t kKeptSegments = 5;
constexpr size_t kKeptSegmentsForFfmpeg = 4;

int64_t SecondsSince1970() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

}  // namespace

// Duration and bit rate belong to the whole container, so they are taken over just for the stream
// that lands at index 0.
AVStream* AddStreamCopy(const AVFormatContextFFM& source, AVFormatContextFFM& target) {
  AVStream* copy = avformat_new_stream(target.Get(), nullptr);
  if (Failed(CopyStreamParameters(source.Stream(0), copy))) return nullptr;
  target.SetCodecTiming(*copy, source.GetCodecTiming(*source.Stream(0)));
  if (copy->index == 0) {
    target.Get()->duration = source.Get()->duration;
    target.Get()->bit_rate = source.Get()->bit_rate;
  }
  return copy;
}

DASHStream::DASHStream(StreamKind kind, const Representation& representation, DownloadWaiter& waiter)
    : kind_(kind), representation_(representation), window_(CreateDashReprStream(representation), waiter) {}

int DASHStream::Open(bool forceFfmpeg) {
  // A live presentation starts at its newest whole segment; for others the index is 0.
  if (!window_.Open(window_.Plan().GetLiveSegmentIndex(SecondsSince1970()))) return kErrNoSegment;
  if (description_.AllocContext() < 0) return AVERROR(ENOMEM);
  const int result = kind_ == StreamKind::kText ? OpenText() : OpenMedia(forceFfmpeg);
  // The limit depends on the mode, which OpenMedia settles. Text leaves `mode_` at kOwn and gets
  // that limit.
  window_.LimitTo(mode_ == DemuxMode::kOwn ? kKeptSegments : kKeptSegmentsForFfmpeg);
  return result;
}

int DASHStream::OpenText() {
  AVStream* stream = avformat_new_stream(description_.Get(), nullptr);
  if (!stream) return AVERROR(ENOMEM);
  stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  stream->codecpar->codec_id = AV_CODEC_ID_EIA_608;
  // TextDemuxer stamps its packets in 100 ns, and ReadPacket converts them with this time base.
  stream->time_base = kTimeBase100ns;
  demuxer_ = std::make_unique<TextDemuxer>(window_);
  return 0;
}

int DASHStream::OpenMedia(bool forceFfmpeg) {
  const AVCodecID fallbackCodec =
      kind_ == StreamKind::kVideo ? GuessVideoCodec(Get(representation_.node, u"codecs", u"")) : AV_CODEC_ID_NONE;
  auto ffmpeg = std::make_unique<FfmpegDemuxer>(window_, fallbackCodec);
  // This decides who reads the packets. The probe below runs in both modes, because the
  // description is copied from what it finds.
  mode_ = !forceFfmpeg && ffmpeg->HasFileTypeBox() ? DemuxMode::kOwn : DemuxMode::kFfmpeg;
  if (const int result = ffmpeg->Probe(); result < 0) return result;

  const AVFormatContextFFM& input = ffmpeg->Input();
  AVStream* stream = AddStreamCopy(input, description_);
  if (!stream) return AVERROR(ENOMEM);
  if (window_.Plan().GetAddressingKind() != Addressing::kSingle) {
    // The probe has measured only the segments that it read.
    stream->duration = description_.Get()->duration = AV_NOPTS_VALUE;
  }

  if (mode_ == DemuxMode::kFfmpeg) {
    demuxer_ = std::move(ffmpeg);
  } else {
    // A second stream means that the segments carry several tracks, so the reader is told which
    // one was described.
    const auto trackId = input.Stream(1) ? std::optional<uint32_t>(input.Stream(0)->id) : std::nullopt;
    // TimeBase() reads the stream that AddStreamCopy has put into `description_`, so this cannot
    // move above it. BoxDemuxer takes the window back to its start itself, after the probe has
    // moved it.
    demuxer_ = std::make_unique<BoxDemuxer>(window_, TimeBase(), trackId);
  }
  return 0;
}

int DASHStream::ReadPacket(AVPacket& packet) {
  const int result = demuxer_->ReadPacket(packet);
  if (result == 0) {
    lastPacketTime_ = TimestampTo100ns(packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts, TimeBase());
    return 0;
  }
  // A text stream that fails counts as ended, so that missing captions do not stop playback; an
  // abort is still reported as such.
  ended_ = result == AVERROR_EOF || (kind_ == StreamKind::kText && result != AVERROR_EXIT);
  return ended_ ? AVERROR_EOF : result;
}

int DASHStream::Seek(Time time, int flags) {
  // In this mode a time outside the seekable range means the start: with 60 s seekable, a seek to
  // 60 s goes to 0.
  if (mode_ == DemuxMode::kOwn && (time < 0 || time >= representation_.presentation.SeekableDuration())) time = 0;
  // A seek that fails leaves the stream where it was.
  const int result = demuxer_->Seek(time, flags);
  if (result >= 0) {
    lastPacketTime_ = 0;
    ended_ = false;
  }
  return result;
}

}  // namespace drevo::dash
