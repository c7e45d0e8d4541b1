// After a seek, FFmpeg stamps the packets of the Ogg page that it lands on from the time that its search found, and
// counts on from there, unless the stream's mapping tells the length of each packet of a page; FLAC's does not, and its
// packets come out a packet or two away from their places. The first packet of the next page takes the granule of the
// page before, the end of its last packet: so the packets of the first page are held until then, and stamped back from
// there by their lengths.
#pragma once

#include <deque>
#include <map>

#include "media/ffmpeg/container.h"
#include "media/ffmpeg/packet.h"

namespace drevo {

/// For one reading thread, between the demuxer and whatever takes its packets.
class FirstOggPageStamps {
 public:
  /// Takes the packet that `context`, a source of `container`, gave next, and gives back the next one to hand on, or
  /// none while it holds those of a first page.
  void Take(const AVFormatContext& context, const ContainerFacts& container, ComPtr<MPacket>& packet);
  /// At the end of the input: the packets of a first page that was the last are handed on as FFmpeg stamped them.
  void End();
  /// Hands on the first packet restamped or given up, if any.
  bool Next(ComPtr<MPacket>& packet);
  /// The input was moved: the first page of every stream is to come.
  void Reset();

 private:
  struct Page {
    int64_t position = -1;
    std::vector<ComPtr<MPacket>> packets;
    bool done = false;  ///< The next page has come.
  };
  std::map<int, Page> pages_;          ///< By stream, since the input was moved: the packets of its first page.
  std::deque<ComPtr<MPacket>> ready_;  ///< Of that page, and the packet after it, to hand on in order.
};

}  // namespace drevo
