/*
 * Turns a container label into a kind of essence, and judges support and wrapping by that kind
 * together with the label's last two bytes. ClassifyEssenceContainer comes first in both
 * judgements, since the same byte means different things for different kinds.
 */
#include "mxf/metadata/essence_label.h"

#include <algorithm>

namespace drevo::mxf {
namespace {

using enum EssenceKind;

constexpr ULPattern kGenericContainer = "06.0e.2b.34.04.01.01.xx.0d.01.03.01.02";
constexpr ULPattern kAiffContainer = "06.0e.2b.34.04.01.01.xx.0d.01.13.01.01.04.01.00";
/// Some writers name the coding of their sound where the container belongs.
constexpr ULPattern kUncompressedSound = "06.0e.2b.34.04.01.01.xx.04.02.02.01.00.00.00.00";

constexpr uint8_t kFrameWrapping = 1;
constexpr uint8_t kClipWrapping = 2;
// Sound has its wrapping in the mapping byte.
constexpr uint8_t kWaveClipMapping = 2;
constexpr uint8_t kAes3ClipMapping = 4;

// The list takes no part in deducing T, so a byte can be compared with plain literals such as
// 0x60.
template <class T>
constexpr bool IsAmong(T value, std::initializer_list<std::type_identity_t<T>> values) {
  return std::ranges::find(values, value) != values.end();
}

}  // namespace

EssenceKind ClassifyEssenceContainer(const UL& label) {
  if (kAiffContainer.Matches(label)) return kAiff;
  if (kUncompressedSound.Matches(label)) return kPcm;
  // The cast can give a number that no enumerator has. Byte 13 with the value 3 is on neither list
  // and ends as kUnknown.
  const auto kind = static_cast<EssenceKind>(label[13]);
  const bool known = MayBePictures(kind) || IsAmong(kind, {kPcm, kAlaw, kVbi, kAncillary});
  return known && kGenericContainer.Matches(label) ? kind : kUnknown;
}

bool IsSupportedEssenceContainer(const UL& label) {
  const uint8_t mapping = MappingOf(label);
  const uint8_t wrapping = WrappingOf(label);
  switch (ClassifyEssenceContainer(label)) {
    case kDV:
    case kAvc: return wrapping == kFrameWrapping || wrapping == kClipWrapping;
    // A label that matched kUncompressedSound has zeros in both last bytes, so it passes here and
    // does not count as wrapped by the clip.
    case kPcm: return mapping <= kAes3ClipMapping;
    case kMpeg: return IsAmong(mapping, {0x60, 0x61, 0x01}) && IsAmong(wrapping, {0, kFrameWrapping, kGopWrapping});
    // These two are judged by byte 14, where DV and AVC are judged by byte 15.
    case kEncrypted:
    case kJpeg2000: return mapping == kFrameWrapping;
    case kUnknown:
    case kVc3: return false;
    default: return true;
  }
}

bool IsClipWrappedEssence(const UL& label) {
  const EssenceKind kind = ClassifyEssenceContainer(label);
  if (kind == kPcm) return IsAmong(MappingOf(label), {kWaveClipMapping, kAes3ClipMapping});
  return IsReadByClip(kind) && WrappingOf(label) == kClipWrapping;
}

bool IsReadByClip(EssenceKind kind) { return IsAmong(kind, {kDV, kAvc, kPcm}); }

bool MayBePictures(EssenceKind kind) { return IsAmong(kind, {kD10, kDV, kMpeg, kEncrypted, kJpeg2000, kAvc, kVc3}); }

}  // namespace drevo::mxf
