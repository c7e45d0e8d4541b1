#include "mxf/file/picture_order.h"

#include <algorithm>
#include <limits>
#include <map>

#include "mxf/essence/start_codes.h"

namespace drevo::mxf {
namespace {

bool FitsEntry(int64_t offset) {
  return offset >= std::numeric_limits<int8_t>::min() && offset < IndexEntry::kFarKeyFrame;
}

/// Of one picture in stored order: where decoding must start for it, and whether it needs no picture before its group.
struct Dependence {
  int64_t key = 0;
  bool backwardOnly = false;
};

/// Nothing where a picture depends on one that lies before all that is known.
std::optional<std::vector<Dependence>> FindDependences(std::span<const mpeg2::PictureOrder> pictures,
                                                       std::optional<int64_t> keyBefore) {
  std::vector<Dependence> dependences;
  // The key frames that the two latest anchors are decoded from.
  std::optional<int64_t> latest = keyBefore, beforeLatest = keyBefore;
  std::optional<int64_t> lastKey = keyBefore;
  bool groupIsClosed = false;
  int groupAnchors = 0;

  for (size_t i = 0; i < pictures.size(); ++i) {
    const mpeg2::PictureOrder& picture = pictures[i];
    if (picture.beginsGroup) {
      groupIsClosed = picture.closedGroup;
      groupAnchors = 0;
    }
    if (picture.type == mpeg2::kIntra) lastKey = static_cast<int64_t>(i);
    if (picture.type != mpeg2::kBidirectional) {
      if (!lastKey) return std::nullopt;
      beforeLatest = std::exchange(latest, lastKey);
      ++groupAnchors;
      dependences.push_back({*lastKey});
      continue;
    }
    // A B picture shows between the two latest anchors, and so needs the older one too, unless it is one of those
    // that a closed group shows before its first anchor.
    const bool backwardOnly = groupIsClosed && groupAnchors == 1;
    const std::optional<int64_t> key = backwardOnly ? latest : beforeLatest;
    if (!key) return std::nullopt;
    dependences.push_back({*key, backwardOnly});
  }
  return dependences;
}

uint8_t FlagsOf(uint8_t type, bool backwardOnly) {
  using Entry = IndexEntry;
  switch (type) {
    case mpeg2::kPredicted: return Entry::kForwardPrediction | Entry::kPredictedType;
    case mpeg2::kBidirectional:
      return (backwardOnly ? 0 : Entry::kForwardPrediction) | Entry::kBackwardPrediction | Entry::kBidirectionalType;
    default: return Entry::kRandomAccess;
  }
}

/// Where each picture shows, by its stored place; nothing when two show at one place.
std::optional<std::map<int64_t, int64_t>> FindDisplayPlaces(std::span<const mpeg2::PictureOrder> pictures) {
  std::map<int64_t, int64_t> storedByPlace;
  int64_t groupStart = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].beginsGroup) groupStart = static_cast<int64_t>(i);
    const int64_t place = groupStart + mpeg2::PicturesBetween(0, pictures[i].temporalReference);
    if (place < 0 || !storedByPlace.emplace(place, i).second) return std::nullopt;
  }
  return storedByPlace;
}

}  // namespace

std::optional<mpeg2::PictureOrder> ReadPictureOrder(ByteView element) {
  // An element begins with its picture's headers, behind zeros at most; MPEG-4 visual uses the same start codes.
  const ByteView code = FindStartCode(element);
  if (code.empty() || std::any_of(element.data(), code.data(), [](uint8_t byte) { return byte != 0; })) {
    return std::nullopt;
  }
  const uint8_t first = code[kStartCodePrefixSize];
  if (first != mpeg2::kSequenceHeader && first != mpeg2::kGroup && first != mpeg2::kPicture) return std::nullopt;
  std::optional<mpeg2::PictureOrder> order = mpeg2::FindPictureOrder(element);
  if (order && (order->type < mpeg2::kIntra || order->type > mpeg2::kBidirectional)) return std::nullopt;
  return order;
}

std::optional<std::vector<IndexEntry>> OrderPictures(std::span<const mpeg2::PictureOrder> pictures,
                                                     std::optional<int64_t> keyBefore) {
  if (pictures.empty() || (keyBefore && !pictures.front().beginsGroup)) return std::nullopt;
  const std::optional<std::map<int64_t, int64_t>> storedByPlace = FindDisplayPlaces(pictures);
  const std::optional<std::vector<Dependence>> dependences = FindDependences(pictures, keyBefore);
  if (!storedByPlace || !dependences) return std::nullopt;

  const auto count = static_cast<int64_t>(pictures.size());
  std::vector<IndexEntry> entries(pictures.size());
  for (int64_t i = 0; i < count; ++i) {
    const auto [key, backwardOnly] = (*dependences)[i];
    IndexEntry& entry = entries[i];
    entry.flags = FlagsOf(pictures[i].type, backwardOnly);
    const int64_t keyOffset = key - i;
    entry.keyFrameOffset = FitsEntry(keyOffset) ? static_cast<int8_t>(keyOffset) : IndexEntry::kFarKeyFrame;
    // A place that no picture holds leads just beyond them all.
    const auto shown = storedByPlace->find(i);
    const int64_t temporalOffset = (shown != storedByPlace->end() ? shown->second : count) - i;
    if (!FitsEntry(temporalOffset)) return std::nullopt;
    entry.temporalOffset = static_cast<int8_t>(temporalOffset);
  }
  return entries;
}

}  // namespace drevo::mxf
