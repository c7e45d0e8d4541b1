/*
 * Numbers raw DV packets by byte position rather than by FFmpeg's count. The first video packet
 * fixes the grid of origin and frame length; IsStray checks packets against it and notes where the
 * next frame begins. StepToFrame moves the input there before a read, while ForgetPlace and Landed
 * drop and renew that place around a seek.
 */
#include "reader/sources/ffmpeg/dv_frame_grid.h"

#include <algorithm>
#include <array>

extern "C" {
#include <libavcodec/dv_profile.h>
#include <libavutil/common.h>
}

namespace drevo {

bool DvFrameGrid::IsStray(const ContainerFacts& container, AVPacket& packet, bool isVideo) {
  if (packet.pos < 0 || !container.Is(Container::kDv)) return false;
  if (!isVideo) {
    // A frame's sound follows it; what FFmpeg still held of a frame before a seek is not the sound of the next.
    if (packet.pos != frame_) return true;
    for (int64_t* stamp : {&packet.pts, &packet.dts}) {
      if (*stamp != AV_NOPTS_VALUE) *stamp = av_sat_add64(*stamp, recount_);
    }
    return false;
  }
  if (!frames_) frames_ = Frames{packet.pos % std::max(packet.size, 1), packet.size};
  const auto [origin, bytes] = *frames_;
  if (bytes <= 0) return true;
  const int64_t number = packet.pos >= origin ? (packet.pos - origin) / bytes : -1;
  // Set for strays too, so reading resumes at the next slot: with origin 0 and 144000 bytes, a
  // packet at 150000 gives 288000.
  next_ = origin + (number + 1) * bytes;
  if (packet.size != bytes || packet.pos != origin + number * bytes) {
    frame_ = -1;
    return true;
  }
  frame_ = packet.pos;
  // Must precede the overwrite of pts: number 7 against a count of 5 moves the sound by 2.
  recount_ = packet.pts == AV_NOPTS_VALUE ? 0 : number - packet.pts;
  packet.pts = packet.dts = number;
  return false;
}

void DvFrameGrid::StepToFrame(AVFormatContext& context) {
  constexpr int kHeaderBytes = 80 * 6;  // The header, subcode and video auxiliary blocks of the first sequence.
  AVIOContext* io = context.pb;
  if (!next_ || !frames_ || !io) return;
  const int64_t size = avio_size(io);
  std::array<uint8_t, kHeaderBytes> header{};
  for (; size < 0 || *next_ < size; *next_ += frames_->bytes) {
    if (avio_seek(io, *next_, SEEK_SET) < 0 || avio_read(io, header.data(), kHeaderBytes) != kHeaderBytes) break;
    const AVDVProfile* named = av_dv_frame_profile(nullptr, header.data(), kHeaderBytes);
    if (!named || named->frame_size == frames_->bytes) break;
  }
  // Reading the header moved the input on, so it goes back to the frame's first byte.
  avio_seek(io, *next_, SEEK_SET);
}

void DvFrameGrid::Landed(AVFormatContext& context, const ContainerFacts& container) {
  AVIOContext* io = context.pb;
  if (!io || !frames_ || !container.Is(Container::kDv)) return;
  const auto [origin, bytes] = *frames_;
  // Rounds up, so a landing exactly on a frame keeps it.
  next_ = origin + std::max<int64_t>((avio_tell(io) - origin + bytes - 1) / bytes, 0) * bytes;
}

void DvFrameGrid::ForgetPlace() {
  next_.reset();
  // Sound is then left out until a video frame is taken.
  frame_ = -1;
}

}  // namespace drevo
