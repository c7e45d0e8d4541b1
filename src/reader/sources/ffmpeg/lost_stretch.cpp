#include "reader/sources/ffmpeg/lost_stretch.h"

#include <utility>

#include "media/ffmpeg/container.h"
#include "reader/sources/ffmpeg/input_formats.h"

namespace drevo {

// FFmpeg's transport stream demuxer passes over bytes in which it finds no packets, such as the zeros of a stretch of
// disk that was lost, and hands out what it had of the picture that it was reading. It marks that picture as damaged
// where it found the count of the stream's packets broken off behind it, or where a parser cuts the stream into
// pictures anew, the picture before it, which ends in the packet where that one starts; over a stretch longer than its
// search for the next packet it reads on without that check, and only the bytes between the pictures tell. Where the
// pictures of a stream go at a steady rate, the first one behind such a stretch with a jump of several pictures in
// decoding time that is no key frame would refer to pictures that were lost, and is marked as damaged too. A jump
// behind a whole picture that the next follows in the file is the pause of a recording, or a first picture that shows
// long, and keeps the pictures behind it.
void LostStretchMark::Follow(const ContainerFacts& container, const AVStream& stream, AVPacket& packet, bool uneven) {
  constexpr int64_t kLostPictures = 3;
  constexpr int64_t kResyncBytes = 65'536;  // FFmpeg's search for the next packet of a transport stream.
  if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || packet.dts == AV_NOPTS_VALUE ||
      !container.Is(Container::kTransportStream)) {
    return;
  }
  const bool marked = packet.flags & AV_PKT_FLAG_CORRUPT;
  const bool followsMarked = last_.stream == packet.stream_index && last_.damaged;
  const Picture last =
      std::exchange(last_, Picture{packet.stream_index, packet.dts, packet.pos, packet.size, marked, followsMarked});
  if (last.stream != packet.stream_index || (packet.flags & AV_PKT_FLAG_KEY) || uneven) return;
  const bool passedOver =
      last.position >= 0 && packet.pos >= 0 && packet.pos - last.position - last.size > kResyncBytes;
  if (!last.damaged && !last.followsDamaged && !passedOver) return;
  const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return;
  const int64_t picture = av_rescale_q(1, av_inv_q(rate), stream.time_base);
  if (picture > 0 && packet.dts - last.dts > kLostPictures * picture) packet.flags |= AV_PKT_FLAG_CORRUPT;
}

}  // namespace drevo
