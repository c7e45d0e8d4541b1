#include "reader/sources/ffmpeg/avi_index_stamps.h"

#include <utility>

#include "media/ffmpeg/container.h"

extern "C" {
#include <libavutil/common.h>
}

namespace drevo {

bool AviIndexStamps::Mend(const AVFormatContext& context, const ContainerFacts& container, AVPacket& packet) {
  constexpr int64_t kChunkHeader = 8;  // The index gives the place of a chunk's header, a packet that of its data.
  if (!container.Is(Container::kAvi) || packet.pos < kChunkHeader || packet.dts == AV_NOPTS_VALUE) {
    return false;
  }
  if (packet.stream_index < 0 || static_cast<unsigned>(packet.stream_index) >= context.nb_streams) return false;
  AVStream* indexed = context.streams[packet.stream_index];
  // The entries go by count, and in an AVI their places rise with it.
  const int64_t header = packet.pos - kChunkHeader;
  int low = 0;
  int high = avformat_index_get_entries_count(indexed) - 1;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const AVIndexEntry* entry = avformat_index_get_entry(indexed, middle);
    if (entry->pos == header) {
      const auto stream = static_cast<size_t>(packet.stream_index);
      if (stream >= lastEntry_.size()) lastEntry_.resize(stream + 1, -1);
      const int before = std::exchange(lastEntry_[stream], middle);
      const int64_t shift = av_sat_sub64(entry->timestamp, packet.dts);
      packet.dts = entry->timestamp;
      if (packet.pts != AV_NOPTS_VALUE) packet.pts = av_sat_add64(packet.pts, shift);
      return before >= 0 && middle > before + 1;
    }
    (entry->pos < header ? low : high) = entry->pos < header ? middle + 1 : middle - 1;
  }
  return false;
}

}  // namespace drevo
