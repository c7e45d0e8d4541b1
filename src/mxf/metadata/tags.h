// The kinds of header metadata sets, and the fixed tags of the properties that reading the essence depends on.
#pragma once

#include "mxf/klv/local_set.h"

namespace drevo::mxf {

/// Byte 14 of a set's key.
enum class SetKind : uint8_t {
  // Also what KindOf returns for a key that doesn't fit its pattern.
  kOther = 0x00,
  kSequence = 0x0F,
  kSourceClip = 0x11,
  kTimecode = 0x14,
  kContentStorage = 0x18,
  kEssenceData = 0x23,
  kPictureDescriptor = 0x27,
  kCdciDescriptor = 0x28,
  kPreface = 0x2F,
  kIdentification = 0x30,
  kMaterialPackage = 0x36,
  kSourcePackage = 0x37,
  kTimelineTrack = 0x3B,
  kSoundDescriptor = 0x42,
  kMultipleDescriptor = 0x44,
  kAes3Descriptor = 0x47,
  kWaveDescriptor = 0x48,
  kMpegVideoDescriptor = 0x51,
};

// The xx positions of the pattern match any byte. Index 14 counts from zero and is the second xx.
// The cast takes whatever byte is there: 0x29 gives a SetKind without a name, not kOther, so code
// that tests kinds must allow for values outside the list.
inline SetKind KindOf(const CMetadataObject& set) {
  constexpr ULPattern kSetKey = "06.0e.2b.34.02.53.01.xx.0d.01.01.01.01.01.xx.00";
  return kSetKey.Matches(set.Key()) ? static_cast<SetKind>(set.Key()[14]) : SetKind::kOther;
}

// Unscoped, with LocalTag as the underlying type, so the names can be passed as tags without a
// cast. Where set_classes.cpp lists the same property, the numbers have to agree.
enum : LocalTag {
  kTagGenerationUid = 0x0102,
  kTagDataDefinition = 0x0201,
  kTagDuration = 0x0202,
  kTagComponents = 0x1001,
  kTagStartTimecode = 0x1501,
  kTagTimecodeBase = 0x1502,
  kTagDropFrame = 0x1503,
  kTagPackages = 0x1901,
  kTagLinkedPackageUid = 0x2701,
  kTagLocators = 0x2F01,
  kTagSampleRate = 0x3001,
  kTagContainerFormat = 0x3004,
  kTagLinkedTrackId = 0x3006,
  kTagPictureCoding = 0x3201,
  kTagStoredHeight = 0x3202,
  kTagStoredWidth = 0x3203,
  kTagSampledHeight = 0x3204,
  kTagSampledWidth = 0x3205,
  kTagFrameLayout = 0x320C,
  kTagAspectRatio = 0x320E,
  kTagCompanyName = 0x3C01,
  kTagProductName = 0x3C02,
  kTagInstanceUid = 0x3C0A,
  kTagQuantizationBits = 0x3D01,
  kTagAudioSamplingRate = 0x3D03,
  kTagChannelCount = 0x3D07,
  kTagFileDescriptors = 0x3F01,
  kTagIndexSid = 0x3F06,
  // ReadInternalEssence falls back to looking up the property's label when a set has nothing under
  // this tag.
  kTagBodySid = 0x3F07,
  kTagUrl = 0x4001,
  kTagPackageUid = 0x4401,
  kTagTracks = 0x4403,
  kTagDescriptor = 0x4701,
  kTagTrackId = 0x4801,
  kTagSequence = 0x4803,
  kTagTrackNumber = 0x4804,
  kTagEditRate = 0x4B01,
};

}  // namespace drevo::mxf
