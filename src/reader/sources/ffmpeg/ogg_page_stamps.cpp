/*
 * Holds FLAC packets of an Ogg source per stream until one from another byte position arrives,
 * then dates them backwards from its stamp; other packets pass straight through. Take gives back
 * at most one packet, so Next must be drained before the next Take, or later packets overtake the
 * queued ones.
 */
#include "reader/sources/ffmpeg/ogg_page_stamps.h"

#include <algorithm>
#include <iterator>

#include "media/ffmpeg/container.h"
#include "reader/sources/ffmpeg/input_formats.h"

namespace drevo {

void FirstOggPageStamps::Take(const AVFormatContext& context, const ContainerFacts& container,
                              ComPtr<MPacket>& packet) {
  const AVPacket& av = packet->Av();
  if (av.stream_index < 0 || static_cast<unsigned>(av.stream_index) >= context.nb_streams) return;
  const AVCodecParameters& codec = *context.streams[av.stream_index]->codecpar;
  if (codec.codec_type != AVMEDIA_TYPE_AUDIO || codec.codec_id != AV_CODEC_ID_FLAC || !container.Is(Container::kOgg)) {
    return;
  }
  Page& page = pages_[av.stream_index];
  if (page.done || (av.pos < 0 && page.packets.empty())) return;
  if (page.packets.empty() || av.pos == page.position) {
    page.position = av.pos;
    page.packets.push_back(std::move(packet));
    return;
  }
  int64_t stamp = av.pts;
  // One held packet of unknown length would misplace those before it, so then all keep the stamps
  // they came with.
  const bool stamped = stamp != AV_NOPTS_VALUE && std::ranges::all_of(page.packets, [](const ComPtr<MPacket>& held) {
                         return held->Av().duration > 0;
                       });
  // With the next page at 12288 and two held packets of 4096, the later gets 8192, the earlier
  // 4096.
  for (auto held = page.packets.rbegin(); stamped && held != page.packets.rend(); ++held) {
    stamp -= (*held)->Av().duration;
    (*held)->Av().pts = (*held)->Av().dts = stamp;
  }
  std::ranges::move(page.packets, std::back_inserter(ready_));
  ready_.push_back(std::move(packet));
  page = {.done = true};
  Next(packet);
}

void FirstOggPageStamps::End() {
  // Queues stream by stream in index order, not in read order.
  for (auto& [stream, page] : pages_) {
    std::ranges::move(page.packets, std::back_inserter(ready_));
    page = {.done = true};
  }
}

bool FirstOggPageStamps::Next(ComPtr<MPacket>& packet) {
  if (ready_.empty()) return false;
  packet = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

void FirstOggPageStamps::Reset() {
  pages_.clear();
  ready_.clear();
}

}  // namespace drevo
