// Finds the caption and ancillary data in one demuxed packet.
#pragma once

#include "captions/data/caption_item.h"
#include "media/ffmpeg/stream_format.h"

namespace drevo {

/// A view of a packet. Times are on the source's own time line.
struct CaptionPacket {
  int stream = 0;
  MediaType type = MediaType::kNone;
  AVCodecID codec = AV_CODEC_ID_NONE;
  std::span<const uint8_t> payload;
  Time presentation = kNoTime;
  Time decoding = kNoTime;
  Time duration = 0;

  Time Stamp() const { return presentation != kNoTime ? presentation : decoding; }
};

struct FoundCaptions {
  std::vector<CaptionItem> items;          ///< In the order in which they are to be sent.
  std::vector<std::u16string_view> kinds;  ///< How they were carried, by the names of "cc_type". DV has none.
};

FoundCaptions FindCaptions(const CaptionPacket& packet);

/// An item for each whole byte pair of either field; where one field has fewer, it gets the filler.
std::vector<CaptionItem> MakePairItems(std::span<const uint8_t> field1, std::span<const uint8_t> field2 = {});

}  // namespace drevo
