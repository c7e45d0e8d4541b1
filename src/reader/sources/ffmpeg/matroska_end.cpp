#include "reader/sources/ffmpeg/matroska_end.h"

#include <algorithm>
#include <iterator>

#include "core/byte_reader.h"
#include "reader/sources/ffmpeg/ebml.h"

namespace drevo {
namespace {

using ebml::kBlockGroupId;
using ebml::kBlockId;
using ebml::kClusterId;
using ebml::kSimpleBlockId;
using ebml::kTimecodeId;
constexpr uint32_t kBlockDurationId = 0x9B;
/// What a cluster may hold besides its time and its blocks, all skipped: a CRC, a void, its position, the size of the
/// one before, silent tracks and the blocks of encrypted streams.
constexpr uint32_t kOtherClusterIds[] = {0xBF, 0xEC, 0xA7, 0xAB, 0x5854, 0xAF};

using ebml::Element;
using ebml::kUnknownSize;
using ebml::ReadElementHeader;
using ebml::ReadVariable;

/// An element of known size that the bytes hold whole, and its value.
struct Child {
  Element header;
  BigEndianReader value;
};

std::optional<Child> ReadChild(BigEndianReader& bytes) {
  const std::optional<Element> element = ReadElementHeader(bytes);
  if (!element || element->size == kUnknownSize) return std::nullopt;
  BigEndianReader value = bytes.Sub(element->size);
  if (!bytes.Ok()) return std::nullopt;
  return Child{*element, value};
}

/// The value of an unsigned integer element, which takes one to eight bytes.
std::optional<uint64_t> UnsignedOf(Child& child) {
  if (child.header.size == 0 || child.header.size > 8) return std::nullopt;
  return child.value.Unsigned(child.header.size);
}

/// The block's track and its stamp relative to the cluster's.
struct BlockHeader {
  uint64_t track = 0;
  int16_t relative = 0;
};

std::optional<BlockHeader> ReadBlockHeader(BigEndianReader block) {
  const std::optional<uint64_t> track = ReadVariable(block, 8, false);
  const int16_t relative = block.I16();
  if (!track || !block.Ok()) return std::nullopt;
  return BlockHeader{*track, relative};
}

/// The cluster's children, from after its header; nothing for anything that does not parse. With `isCut` they end
/// with the file, and what it holds of them whole counts.
std::optional<int64_t> ShowingEndInCluster(BigEndianReader children, uint64_t track, int64_t frameDuration,
                                           bool isCut) {
  std::optional<int64_t> timecode;
  std::optional<int64_t> end;
  const auto take = [&](const BlockHeader& block, std::optional<int64_t> duration) {
    if (!timecode || block.track != track) return timecode.has_value();
    end = std::max(end.value_or(INT64_MIN), *timecode + block.relative + duration.value_or(frameDuration));
    return true;
  };
  while (!children.AtEnd()) {
    const std::optional<Element> element = ReadElementHeader(children);
    // A cluster of unknown size ends where an element that it cannot hold begins.
    if (!element || element->size == kUnknownSize) return std::nullopt;
    const bool known = element->id == kTimecodeId || element->id == kSimpleBlockId || element->id == kBlockGroupId ||
                       std::ranges::find(kOtherClusterIds, element->id) != std::end(kOtherClusterIds);
    if (!known) break;
    if (isCut && element->size > children.Remaining()) break;
    BigEndianReader value = children.Sub(element->size);
    if (!children.Ok()) return std::nullopt;
    if (element->id == kTimecodeId) {
      Child field{*element, value};
      const std::optional<uint64_t> stamp = UnsignedOf(field);
      if (!stamp) return std::nullopt;
      timecode = static_cast<int64_t>(*stamp & INT64_MAX);
    } else if (element->id == kSimpleBlockId) {
      const std::optional<BlockHeader> block = ReadBlockHeader(value);
      if (!block || !take(*block, std::nullopt)) return std::nullopt;
    } else if (element->id == kBlockGroupId) {
      std::optional<BlockHeader> block;
      std::optional<int64_t> duration;
      // What a block group holds besides its block and its duration is skipped.
      while (!value.AtEnd()) {
        std::optional<Child> part = ReadChild(value);
        if (!part) return std::nullopt;
        if (part->header.id == kBlockId) block = ReadBlockHeader(part->value);
        if (part->header.id != kBlockDurationId) continue;
        if (const std::optional<uint64_t> length = UnsignedOf(*part))
          duration = static_cast<int64_t>(*length & INT32_MAX);
      }
      if (!block || !take(*block, duration)) return std::nullopt;
    }
  }
  return end;
}

/// The header of the Segment, which follows the EBML header at the start of the file; `bytes` is left at its first
/// child.
std::optional<Element> ReadSegmentHeader(BigEndianReader& bytes) {
  const std::optional<Element> header = ReadElementHeader(bytes);
  if (!header || header->id != ebml::kEbmlId || header->size == kUnknownSize) return std::nullopt;
  bytes.Skip(header->size);
  const std::optional<Element> segment = ReadElementHeader(bytes);
  if (!bytes.Ok() || !segment || segment->id != ebml::kSegmentId) return std::nullopt;
  return segment;
}

/// Where the value of the top-level element `id` lies in `head`, passing over the elements before it.
std::optional<BigEndianReader> FindTopLevel(std::span<const uint8_t> head, uint32_t id) {
  BigEndianReader bytes(head);
  if (!ReadSegmentHeader(bytes)) return std::nullopt;
  while (!bytes.AtEnd()) {
    const std::optional<Child> element = ReadChild(bytes);
    if (!element || element->header.id == kClusterId) return std::nullopt;
    if (element->header.id == id) return element->value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> VideoTrackNumber(std::span<const uint8_t> head, int rank) {
  constexpr uint32_t kTracksId = 0x1654AE6B;
  constexpr uint32_t kTrackEntryId = 0xAE;
  constexpr uint32_t kTrackNumberId = 0xD7;
  constexpr uint32_t kTrackTypeId = 0x83;
  constexpr uint64_t kVideoType = 1;
  std::optional<BigEndianReader> tracks = FindTopLevel(head, kTracksId);
  while (tracks && !tracks->AtEnd()) {
    std::optional<Child> entry = ReadChild(*tracks);
    if (!entry) return std::nullopt;
    if (entry->header.id != kTrackEntryId) continue;
    std::optional<uint64_t> number;
    uint64_t type = 0;
    while (!entry->value.AtEnd()) {
      std::optional<Child> field = ReadChild(entry->value);
      if (!field) return std::nullopt;
      if (field->header.id != kTrackNumberId && field->header.id != kTrackTypeId) continue;
      const std::optional<uint64_t> read = UnsignedOf(*field);
      if (!read) return std::nullopt;
      if (field->header.id == kTrackNumberId) number = *read;
      if (field->header.id == kTrackTypeId) type = *read;
    }
    if (type == kVideoType && rank-- == 0) return number;
  }
  return std::nullopt;
}

std::optional<uint64_t> SegmentEnd(std::span<const uint8_t> head) {
  BigEndianReader bytes(head);
  const std::optional<Element> segment = ReadSegmentHeader(bytes);
  if (!segment || segment->size == kUnknownSize) return std::nullopt;
  return bytes.Position() + segment->size;
}

std::optional<int64_t> LastClusterShowingEnd(std::span<const uint8_t> tail, uint64_t track, int64_t frameDuration,
                                             bool isCut) {
  constexpr uint8_t kClusterBytes[] = {0x1F, 0x43, 0xB6, 0x75};
  // The last place where a cluster begins whose children all parse; its ID may also turn up inside a block's data.
  constexpr size_t kIdBytes = std::size(kClusterBytes);
  for (size_t at = tail.size() < kIdBytes ? 0 : tail.size() - kIdBytes + 1; at-- > 0;) {
    if (!std::equal(std::begin(kClusterBytes), std::end(kClusterBytes), tail.begin() + static_cast<ptrdiff_t>(at))) {
      continue;
    }
    BigEndianReader bytes(tail.subspan(at));
    const std::optional<Element> cluster = ReadElementHeader(bytes);
    if (!cluster || cluster->id != kClusterId) continue;
    // The cluster that the end of a file cuts short holds blocks whole up to the cut.
    const bool runsPastTail = cluster->size == kUnknownSize || cluster->size > bytes.Remaining();
    if (runsPastTail && cluster->size != kUnknownSize && !isCut) continue;
    const BigEndianReader children = runsPastTail ? BigEndianReader(bytes.Rest()) : bytes.Sub(cluster->size);
    if (const std::optional<int64_t> end = ShowingEndInCluster(children, track, frameDuration, isCut && runsPastTail)) {
      return end;
    }
  }
  return std::nullopt;
}

}  // namespace drevo
