#include "reader/sources/ffmpeg/showing_end.h"

#include <algorithm>
#include <vector>

#include "mxf/essence/start_codes.h"

namespace drevo {

namespace {

/// Pictures beyond the reordering that a stream states, for one that FFmpeg found shallower than it is.
constexpr size_t kReorderMargin = 8;

bool IsStamped(const CodedPicture& picture) { return picture.stamp.has_value(); }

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

/// Where the last reference picture of `pictures`, the one at `held`, starts, told by a picture of its group that has a
/// stamp: a B picture stored after it, or one stored before it from the start of the group on.
std::optional<int64_t> HeldReferenceStart(std::span<const CodedPicture> pictures, size_t held) {
  const std::optional<mpeg2::PictureOrder>& order = pictures[held].order;
  const auto placeBy = [&](const CodedPicture& other) -> std::optional<int64_t> {
    if (!other.stamp || !other.order || !order) return std::nullopt;
    return *other.stamp +
           mpeg2::PicturesBetween(other.order->temporalReference, order->temporalReference) * other.duration;
  };
  std::optional<int64_t> start;
  for (size_t after = pictures.size() - 1; !start && after > held; --after) start = placeBy(pictures[after]);
  for (size_t before = held + 1; !start && before-- > 0;) {
    start = placeBy(pictures[before]);
    if (pictures[before].order && pictures[before].order->beginsGroup) break;
  }
  return start;
}

}  // namespace

std::optional<int64_t> ShowingEnd(std::span<const CodedPicture> pictures) {
  std::optional<int64_t> end;
  for (const CodedPicture* picture : ShowingOrder(pictures)) {
    if (picture->stamp) end = *picture->stamp;
    if (end) *end += picture->duration;
  }
  const auto last = std::ranges::find_if(pictures.rbegin(), pictures.rend(),
                                         [](const CodedPicture& picture) { return !picture.bidirectional; });
  // Only B pictures show before a reference picture stored ahead of them.
  if (!end || last == pictures.rend() || std::ranges::none_of(pictures, &CodedPicture::bidirectional)) return end;
  // Where nothing is missing it ends there, and pulldown may have shown a picture for three fields: its group counts
  // pictures, not fields.
  const size_t held = static_cast<size_t>(pictures.rend() - last) - 1;
  const int64_t duration = pictures[held].duration;
  const std::optional<int64_t> start = HeldReferenceStart(pictures, held);
  if (start && *start + duration >= *end + duration / 2) end = *start + duration;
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

bool SettlesShowingStart(std::span<const CodedPicture> pictures) {
  std::vector<const CodedPicture*> shown = ShowingOrder(pictures);
  if (!std::ranges::all_of(pictures, &CodedPicture::bidirectional)) shown.pop_back();
  return std::ranges::any_of(shown, [](const CodedPicture* picture) { return IsStamped(*picture); });
}

bool HoldsShowingEnd(std::span<const CodedPicture> pictures, bool isMpeg, int reorder) {
  if (pictures.size() < 2) return false;
  const std::span whole = pictures.subspan(1);
  if (isMpeg) {
    const auto reference =
        std::ranges::find_if(whole, [](const CodedPicture& picture) { return !picture.bidirectional; });
    return std::any_of(reference, whole.end(), IsStamped);
  }
  const size_t before = static_cast<size_t>(std::max(reorder, 0)) + kReorderMargin;
  return whole.size() > before && std::ranges::any_of(whole.subspan(before), IsStamped);
}

size_t PicturesThatStartShowing(int reorder) { return static_cast<size_t>(std::max(reorder, 0)) + 1 + kReorderMargin; }

bool HoldsShowingStart(std::span<const CodedPicture> pictures, int reorder) {
  if (pictures.size() < PicturesThatStartShowing(reorder)) return true;
  return std::ranges::any_of(pictures.first(kReorderMargin + 1), IsStamped);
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
