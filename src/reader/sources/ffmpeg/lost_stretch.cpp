#include "reader/sources/ffmpeg/lost_stretch.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "media/ffmpeg/container.h"
#include "reader/sources/ffmpeg/cut_end.h"
#include "reader/sources/ffmpeg/input_formats.h"
#include "reader/sources/ffmpeg/transport_end.h"

namespace drevo {

// A join, as of two files put end to end, breaks the count as a loss does. FFmpeg marks the packet that it was
// gathering there, the last whole one before the join, or where a parser cuts the stream into pictures anew, the one
// before that; the transport packets from its start to the second packet after it show whether any was lost.
bool IsMarkOfWholeJoin(AVFormatContext& context, const ContainerFacts& container, const AVPacket& packet,
                       const AVStream& stream) {
  constexpr int64_t kLayoutTail = 5 * 204;
  constexpr int64_t kFirstRead = 256 << 10;
  constexpr int64_t kLongestRead = 64 << 20;
  AVIOContext* io = context.pb;
  if (!(packet.flags & AV_PKT_FLAG_CORRUPT) || !io || packet.pos < 0 || !container.Is(Container::kTransportStream)) {
    return false;
  }
  const int64_t size = avio_size(io);
  if (size < kLayoutTail) return false;
  const std::optional<TransportLayout> layout = LayoutOfEnd(ReadEnd(*io, size - kLayoutTail, size), size);
  if (!layout) return false;
  const int64_t from = packet.pos - layout->syncOffset;
  const int64_t end = WholeEnd(*layout, size);
  if (from < 0 || from >= end || (from - layout->phase) % layout->stride != 0) return false;
  for (int64_t length = kFirstRead;; length *= 2) {
    const int64_t to = std::min(end, from + length / layout->stride * layout->stride);
    const std::vector<uint8_t> bytes = ReadEnd(*io, from, to);
    if (bytes.empty()) return false;
    const std::optional<bool> joined =
        BreaksOnlyAtWholeEnds(bytes, from, *layout, stream.id, packet.pos, /*toEnd=*/to == end);
    if (joined) return *joined;
    if (length >= kLongestRead) return false;
  }
}

// FFmpeg's transport stream demuxer passes over bytes in which it finds no packets, such as the zeros of a stretch of
// disk that was lost, and hands out what it had of the picture that it was reading. It marks that picture as damaged
// where it found the count of the stream's packets broken off behind it, or where a parser cuts the stream into
// pictures anew, the picture before it, which ends in the packet where that one starts; over a stretch longer than its
// search for the next packet it reads on without that check, and only the bytes between the pictures tell. Where the
// pictures of a stream go at a steady rate, the first one behind such a stretch with a jump of several pictures in
// decoding time that is no key frame would refer to pictures that were lost, and is marked as damaged too. A jump
// behind a whole picture that the next follows in the file is the pause of a recording, or a first picture that shows
// long, and keeps the pictures behind it.
void LostStretchMark::Follow(const ContainerFacts& container, const AVStream& stream, AVPacket& packet, bool uneven,
                             bool markOfJoin) {
  constexpr int64_t kLostPictures = 3;
  constexpr int64_t kResyncBytes = 65'536;  // FFmpeg's search for the next packet of a transport stream.
  if (!container.Is(Container::kTransportStream)) return;
  const bool marked = packet.flags & AV_PKT_FLAG_CORRUPT;
  if (markOfJoin) packet.flags &= ~AV_PKT_FLAG_CORRUPT;
  if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || packet.dts == AV_NOPTS_VALUE) return;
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
