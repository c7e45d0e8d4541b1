#include "reader/tracks/mxf_sound_counts.h"

#include <algorithm>
#include <array>

#include "core/byte_reader.h"
#include "mxf/klv/klv.h"
#include "mxf/klv/ul.h"

namespace drevo {
namespace {

/// A generic container's sound item, whose elements hold PCM as it stands: frame-wrapped BWF or AES3. Clip-wrapped
/// sound is one element, and D-10's AES3 words and encrypted elements are not samples as they stand.
bool IsSoundElementKey(const mxf::UL& key) {
  constexpr uint8_t kSoundItem = 0x16;
  constexpr uint8_t kFrameWrappedBwf = 0x01;
  constexpr uint8_t kFrameWrappedAes3 = 0x03;
  return mxf::kEssenceElementKey.Matches(key) && key[12] == kSoundItem &&
         (key[14] == kFrameWrappedBwf || key[14] == kFrameWrappedAes3);
}

/// A key and the longest coded length.
constexpr size_t kLongestKlvHeader = 16 + 9;
/// How many KLVs are read between looks at the abort.
constexpr int kKlvsBetweenAborts = 4096;
/// Essence with no such element among its first so many elements has none (D-10 carries its sound otherwise), so the
/// file is not walked to its end for nothing.
constexpr int64_t kElementsWithoutSound = 256;

}  // namespace

std::optional<MxfSoundCounts> MxfSoundCounts::Open(std::u16string_view path, int blockAlign) {
  MxfSoundCounts counts(File(), blockAlign);
  std::array<uint8_t, 16> key{};
  if (blockAlign <= 0 || Failed(counts.file_.Open(path)) || counts.file_.ReadAt(0, key) != S_OK ||
      !mxf::IsPartitionPackKey(key)) {
    return std::nullopt;
  }
  return counts;
}

bool MxfSoundCounts::ReadOn(const CEvent& abort) {
  for (int klvs = 0; !ended_; ++klvs) {
    if (klvs % kKlvsBetweenAborts == kKlvsBetweenAborts - 1 && abort.IsSet()) return false;
    std::array<uint8_t, kLongestKlvHeader> bytes{};
    size_t read = 0;
    file_.ReadAt(next_, bytes, &read);
    BigEndianReader reader(std::span<const uint8_t>(bytes.data(), read));
    const std::optional<mxf::KlvHeader> header = mxf::ParseKlvHeader(reader);
    if (!header || !mxf::kSmpteKey.Matches(header->key) || header->length < 0) {
      ended_ = true;
      break;
    }
    const int64_t at = std::exchange(next_, next_ + header->TotalSize());
    if (!IsSoundElementKey(header->key)) {
      if (mxf::IsItemKey(header->key) && ++elementsWithoutSound_ >= kElementsWithoutSound && tracks_.empty())
        ended_ = true;
      continue;
    }
    BigEndianReader trackNumber(std::span<const uint8_t>(header->key).subspan(12));
    const uint32_t number = trackNumber.U32();
    Track& track = tracks_[number];
    track.offsets.push_back(at);
    track.bytesBefore.push_back(track.bytesBefore.back() + header->length);
    return true;
  }
  return false;
}

MxfSoundCounts::Place MxfSoundCounts::PlaceOf(const Track& track, int64_t element) const {
  return {element, track.bytesBefore[element] / blockAlign_};
}

std::optional<MxfSoundCounts::Place> MxfSoundCounts::AtOffset(int64_t offset, const CEvent& abort) {
  while (true) {
    for (const auto& [number, track] : tracks_) {
      const auto found = std::ranges::lower_bound(track.offsets, offset);
      if (found != track.offsets.end() && *found == offset) return PlaceOf(track, found - track.offsets.begin());
    }
    if (next_ > offset || !ReadOn(abort)) return std::nullopt;
  }
}

std::optional<MxfSoundCounts::Place> MxfSoundCounts::AtElement(int64_t element, int64_t bytes, const CEvent& abort) {
  if (element < 0) return std::nullopt;
  while (true) {
    bool allThere = !tracks_.empty();
    for (const auto& [number, track] : tracks_) {
      const auto count = static_cast<int64_t>(track.offsets.size());
      allThere &= count > element;
      if (count > element && track.bytesBefore[element + 1] - track.bytesBefore[element] == bytes)
        return PlaceOf(track, element);
    }
    // Every track has that element, and none of them holds as much as the packet.
    if (allThere || !ReadOn(abort)) return std::nullopt;
  }
}

}  // namespace drevo
