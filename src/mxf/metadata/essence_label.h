// What an essence container label says: the kind of essence, how it is mapped, and whether we can read it.
#pragma once

#include "mxf/klv/ul.h"

namespace drevo::mxf {

/// Those below 256 are byte 13 of a generic container's label.
enum class EssenceKind {
  kUnknown = 0,
  kD10 = 1,
  kDV = 2,
  kMpeg = 4,
  kPcm = 6,
  kAlaw = 10,
  kEncrypted = 11,
  kJpeg2000 = 12,
  kVbi = 13,
  kAncillary = 14,
  kAvc = 16,
  kVc3 = 17,
  kAiff = 256,
};

constexpr uint8_t MappingOf(const UL& label) { return label[14]; }
constexpr uint8_t WrappingOf(const UL& label) { return label[15]; }

/// The wrapping of MPEG-4 pictures, of which each edit unit holds a whole group.
inline constexpr uint8_t kGopWrapping = 7;

EssenceKind ClassifyEssenceContainer(const UL& label);
bool IsSupportedEssenceContainer(const UL& label);
/// Whether the label says that one element holds the whole clip.
bool IsClipWrappedEssence(const UL& label);
/// Whether essence of this kind is read when one element holds the whole clip.
bool IsReadByClip(EssenceKind kind);
/// Whether essence of this kind can be pictures.
bool MayBePictures(EssenceKind kind);

}  // namespace drevo::mxf
