#include "reader/sources/ffmpeg/showing_end.h"

#include <vector>

#include "mxf/essence/start_codes.h"

namespace drevo {

namespace {

/// `pictures` in the order they show. A B picture shows as soon as it is decoded; a reference picture once the next
/// one has been, or at the end. B pictures whose reference came before the first of `pictures` show before every
/// picture here that is not one.
std::vector<const CodedPicture*> ShowingOrder(std::span<const CodedPicture> pictures) {
  std::vector<const CodedPicture*> shown;
  shown.reserve(pictures.size());
  const CodedPicture* held = nullptr;
  for (const CodedPicture& picture : pictures) {
    if (picture.bidirectional) {
      shown.push_back(&picture);
      continue;
    }
    if (held) shown.push_back(held);
    held = &picture;
  }
  if (held) shown.push_back(held);
  return shown;
}

}  // namespace

std::optional<int64_t> ShowingEnd(std::span<const CodedPicture> pictures) {
  std::optional<int64_t> end;
  for (const CodedPicture* picture : ShowingOrder(pictures)) {
    if (picture->stamp) end = *picture->stamp;
    if (end) *end += picture->duration;
  }
  return end;
}

std::optional<int64_t> ShowingStart(std::span<const CodedPicture> pictures) {
  int64_t before = 0;
  for (const CodedPicture* picture : ShowingOrder(pictures)) {
    if (picture->stamp) return *picture->stamp - before;
    before += picture->duration;
  }
  return std::nullopt;
}

bool IsBidirectionalPicture(const AVPacket& packet) {
  constexpr uint8_t kPictureCode = 0x00;
  constexpr int kBidirectional = 3;
  // The picture header: its start code, 10 bits of temporal reference, then 3 of the coding type.
  constexpr size_t kTypeByte = 5;
  if (!packet.data || packet.size <= 0) return false;
  const mxf::ByteView picture = mxf::FindStartCode({packet.data, static_cast<size_t>(packet.size)}, kPictureCode);
  return picture.size() > kTypeByte && (picture[kTypeByte] >> 3 & 7) == kBidirectional;
}

}  // namespace drevo
