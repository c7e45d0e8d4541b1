#include "dash/stream/ffmpeg_demuxer.h"

#include <algorithm>
#include <utility>

#include "media/ffmpeg/dictionary.h"
#include "platform/com/errors.h"

namespace drevo::dash {
namespace {

constexpr int kIoBufferBytes = 262'144;
constexpr int kErrNoStream = -1;
constexpr Time kMicrosecond = kSecond / AV_TIME_BASE;

}  // namespace

AVCodecID GuessVideoCodec(std::u16string_view codecs) {
  return codecs.starts_with(u"hvc1.") || codecs.starts_with(u"hev1.") ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
}

int FfmpegDemuxer::AvioRead(void* self, uint8_t* buffer, int size) {
  auto& demuxer = *static_cast<FfmpegDemuxer*>(self);
  if (demuxer.failure_) return demuxer.failure_;
  int result = Guarded([&] { return demuxer.bytes_.Read({buffer, static_cast<size_t>(size)}); });
  if (result == E_OUTOFMEMORY) result = AVERROR(ENOMEM);
  if (result < 0 && result != AVERROR_EOF) demuxer.failure_ = result;
  return result;
}

int64_t FfmpegDemuxer::AvioSeek(void* self, int64_t offset, int whence) {
  if (whence == AVSEEK_SIZE || whence == SEEK_END || offset < 0) return kErrCannotSeek;
  const HRESULT result =
      Guarded([&] { return static_cast<FfmpegDemuxer*>(self)->bytes_.Seek(offset) ? S_OK : E_FAIL; });
  return Succeeded(result) ? offset : kErrCannotSeek;
}

int FfmpegDemuxer::Probe() {
  int result = OpenInput();
  if (result >= 0) {
    const AVStream* stream = input_.Stream(0);
    if (stream && stream->codecpar->codec_id == AV_CODEC_ID_NONE) stream->codecpar->codec_id = fallbackCodec_;
    result = input_.FindStreamInfoWithTimeout(nullptr, 0);
  }
  if (result >= 0 && input_.Stream(0)) return 0;

  input_.CloseInput();
  if (!failure_) failure_ = result < 0 ? result : kErrNoStream;
  return failure_;
}

int FfmpegDemuxer::OpenInput() {
  failure_ = 0;
  if (const int allocated = input_.AllocContext(); allocated < 0) return allocated;
  if (!bytes_.Seek(0)) return kErrNoStream;

  auto* buffer = static_cast<uint8_t*>(av_mallocz(kIoBufferBytes));
  io_.reset(buffer ? avio_alloc_context(buffer, kIoBufferBytes, 0, this, AvioRead, nullptr, AvioSeek) : nullptr);
  if (!io_) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  io_->seekable = 0;
  input_.Get()->pb = io_.get();

  Dictionary options;
  options.Set("probesize", "1002400");
  // A segment that is really a playlist must not have other files or URLs opened.
  options.Set("protocol_whitelist", "none");
  return input_.OpenAllocated("", nullptr, options.Address(), 0);
}

// FFmpeg takes bytes that did not come for the end, and what it read while memory ran out may be half taken in, as a
// fragment whose samples it could not all list: after memory ran out, it opens the bytes again and reads from their
// start to the packet handed out last.
int FfmpegDemuxer::ReadPacket(AVPacket& packet) {
  if (std::exchange(outOfMemory_, false)) {
    const bool placed = place_.has_value();
    isReturning_ = Probe() >= 0 && placed;
  }
  const int result = ReadOn(packet);
  outOfMemory_ = result == AVERROR(ENOMEM);
  return result;
}

int FfmpegDemuxer::ReadOn(AVPacket& packet) {
  for (; input_.Get(); av_packet_unref(&packet)) {
    const int result = av_read_frame(input_.Get(), &packet);
    if (result < 0) return failure_ ? failure_ : result;
    const bool isCutShort = failure_ && (packet.flags & AV_PKT_FLAG_CORRUPT);
    if (packet.stream_index != 0 || isCutShort || IsBehindPlace(packet)) continue;
    place_ = Place{packet.dts, packet.pos};
    return 0;
  }
  return failure_;
}

int FfmpegDemuxer::Seek(Time time, int flags) {
  outOfMemory_ = false;
  if (failure_ && Probe() < 0) return failure_;
  isReturning_ = false;

  int64_t target = std::max<Time>(time / kMicrosecond, 0);
  if (target > 0 && input_.Get()->start_time > 0) target = av_sat_add64(target, input_.Get()->start_time);
  if (av_seek_frame(input_.Get(), -1, target, flags & ~AVSEEK_FLAG_BYTE) >= 0) {
    place_.reset();
    return 0;
  }
  if (failure_) return failure_;
  Return();
  return kErrCannotSeek;
}

// FFmpeg has dropped what it had read ahead and may have moved anywhere looking for the time, but every packet that was
// handed out lies in bytes that were read already, which can be reached again.
void FfmpegDemuxer::Return() {
  AVFormatContext* input = input_.Get();
  const bool returned =
      place_ && ((place_->dts != AV_NOPTS_VALUE && av_seek_frame(input, 0, place_->dts, AVSEEK_FLAG_BACKWARD) >= 0) ||
                 SeekToByte(place_->position));
  isReturning_ = place_ && (returned || Probe() >= 0);
  if (!place_) Probe();
}

// FFmpeg keeps a position within the size, which bytes that come one segment after another do not have, so it is set
// once FFmpeg has let go of what it had read.
bool FfmpegDemuxer::SeekToByte(int64_t position) {
  AVFormatContext* input = input_.Get();
  return position >= 0 && !(input->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
         av_seek_frame(input, -1, position, AVSEEK_FLAG_BYTE) >= 0 && avio_seek(input->pb, position, SEEK_SET) >= 0;
}

bool FfmpegDemuxer::IsBehindPlace(const AVPacket& packet) {
  if (!isReturning_) return false;
  const bool isPlace = Place{packet.dts, packet.pos} == *place_;
  const bool isBeyond = packet.dts != AV_NOPTS_VALUE && place_->dts != AV_NOPTS_VALUE && packet.dts > place_->dts;
  isReturning_ = !isPlace && !isBeyond;
  return !isBeyond;
}

}  // namespace drevo::dash
