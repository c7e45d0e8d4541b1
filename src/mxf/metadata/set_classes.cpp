/*
 * Lists, for the kinds of sets that can be shown as text, a display name and the properties with
 * their tags and value types. Each property table holds what one level of a class hierarchy adds,
 * and kSetClasses strings up to four of them together, base first, so that SetClass::Properties()
 * runs through them as one list. FindSetClass picks the entry by the kind in the set's key. All of
 * it is constant data with static lifetime, so the pointers and spans handed out stay valid.
 */
#include "mxf/metadata/set_classes.h"

namespace drevo::mxf {
namespace {

using enum PropertyType;

// Shared by Sequence, SourceClip and Timecode, so a row added here shows up in all three.
constexpr Property kStructuralComponent[] = {
    {u"ComponentDataDefinition", 0x0201, kLabel},
    {u"ComponentLength", 0x0202, kUInt64},
};

constexpr Property kSequence[] = {{u"ComponentObjects", 0x1001, kReferences}};

constexpr Property kSourceClip[] = {
    {u"StartPosition", 0x1201, kUInt64},
    {u"SourcePackageID", 0x1101, kUmid},
    {u"SourceTrackID", 0x1102, kUInt32},
};

// The types match the widths that FindStartTimecode reads under the same tags: 64 bits for the
// start, 16 for the rate and 8 for the flag.
constexpr Property kTimecode[] = {
    {u"StartTimecode", 0x1501, kUInt64},
    {u"FramesPerSecond", 0x1502, kUInt16},
    {u"DropFrame", 0x1503, kUInt8},
};

constexpr Property kFileDescriptor[] = {
    {u"LinkedTrackID", 0x3006, kUInt32},  {u"SampleRate", 0x3001, kRational}, {u"ContainerDuration", 0x3002, kUInt64},
    {u"ContainerFormat", 0x3004, kLabel}, {u"Codec", 0x3005, kLabel},         {u"Locators", 0x2F01, kLabels},
};

// Rows don't follow tag order. Height has the lower tag of each pair: 0x3202 is the stored height
// and 0x3203 the stored width, and likewise 0x3208 and 0x3209 for display. Mixing them up would
// exchange two values of the same type without any error.
constexpr Property kPictureDescriptor[] = {
    {u"SignalStandard", 0x3215, kUInt8},        {u"FrameLayout", 0x320C, kUInt8},
    {u"StoredWidth", 0x3203, kUInt32},          {u"StoredHeight", 0x3202, kUInt32},
    {u"StoredF2Offset", 0x3216, kUInt32},       {u"SampledWidth", 0x3205, kUInt32},
    {u"SampledHeight", 0x3204, kUInt32},        {u"SampledXOffset", 0x3206, kUInt32},
    {u"SampledYOffset", 0x3207, kUInt32},       {u"DisplayHeight", 0x3208, kUInt32},
    {u"DisplayWidth", 0x3209, kUInt32},         {u"DisplayXOffset", 0x320A, kUInt32},
    {u"DisplayYOffset", 0x320B, kUInt32},       {u"DisplayF2Offset", 0x3217, kUInt32},
    {u"ImageAspectRatio", 0x320E, kRational},   {u"ActiveFormatDescriptor", 0x3218, kUInt8},
    {u"AlphaTransparency", 0x320F, kUInt8},     {u"CaptureGamma", 0x3210, kLabel},
    {u"ImageAlignmentOffset", 0x3211, kUInt32}, {u"ImageStartOffset", 0x3213, kUInt32},
    {u"ImageEndOffset", 0x3214, kUInt32},       {u"FieldDominance", 0x3212, kUInt8},
    {u"PictureEssenceCoding", 0x3201, kLabel},
};

constexpr Property kCdciDescriptor[] = {
    {u"ComponentDepth", 0x3301, kUInt32},      {u"HorizontalSubsampling", 0x3302, kUInt32},
    {u"VerticalSubsampling", 0x3308, kUInt32}, {u"ColorSiting", 0x3303, kUInt8},
    {u"ReversedByteOrder", 0x330B, kUInt8},    {u"PaddingBits", 0x3307, kUInt16},
    {u"AlphaSampleDepth", 0x3309, kUInt32},    {u"BlackRefLevel", 0x3304, kUInt32},
    {u"WhiteRefLevel", 0x3305, kUInt32},       {u"ColorRange", 0x3306, kUInt32},
};

// These references lead to the descriptors among which FindTrackDescriptor chooses by
// LinkedTrackID.
constexpr Property kMultipleDescriptor[] = {{u"FileDescriptors", 0x3F01, kReferences}};

constexpr Property kSoundDescriptor[] = {
    {u"AudioSamplingRate", 0x3D03, kRational},
    {u"Locked", 0x3D02, kUInt8},
    {u"AudioRefLevel", 0x3D04, kUInt8},
    {u"ElectroSpatialFormulation", 0x3D05, kUInt8},
    {u"ChannelCount", 0x3D07, kUInt32},
    {u"QuantizationBits", 0x3D01, kUInt32},
    {u"DialNorm", 0x3D0C, kUInt8},
    {u"SoundEssenceCompression", 0x3D06, kLabel},
};

constexpr Property kWaveDescriptor[] = {
    {u"BlockAlign", 0x3D0A, kUInt16},
    {u"SequenceOffset", 0x3D0B, kUInt8},
    {u"AvgBps", 0x3D09, kUInt32},
    {u"ChannelAssignment", 0x3D32, kLabel},
    {u"PeakEnvelopeVersion", 0x3D29, kUInt32},
    {u"PeakEnvelopeFormat", 0x3D2A, kUInt32},
    {u"PointsPerPeakValue", 0x3D2B, kUInt32},
    {u"PeakEnvelopeBlockSize", 0x3D2C, kUInt32},
    {u"PeakChannels", 0x3D2D, kUInt32},
    {u"PeakFrames", 0x3D2E, kUInt32},
    {u"PeakOfPeaksPosition", 0x3D2F, kUInt64},
    {u"PeakEnvelopeTimestamp", 0x3D30, kUInt64},
};

constexpr Property kAes3Descriptor[] = {
    {u"Emphasis", 0x3D0D, kUInt8},
    {u"wBlockStartOffset", 0x3D0F, kUInt16},
    {u"AuxiliaryBitsMode", 0x3D08, kUInt8},
};

// Two rows lead on to other sets: the identifications, and the content storage, whose packages
// lead to tracks and their segments.
constexpr Property kPreface[] = {
    {u"LastModifiedDate", 0x3B02, kTimestamp},
    {u"Version", 0x3B05, kUInt16},
    {u"ObjectModelVersion", 0x3B07, kUInt32},
    {u"PrimaryPackage", 0x3B08, kUuid},
    {u"IdentificationList", 0x3B06, kReferences},
    {u"ContentStorageObject", 0x3B03, kReference},
    {u"OperationalPattern", 0x3B09, kLabel},
    {u"EssenceContainers", 0x3B0A, kLabels},
    {u"DMSchemes", 0x3B0B, kLabels},
};

constexpr Property kContentStorage[] = {
    {u"Packages", 0x1901, kReferences},
    {u"EssenceDataObjects", 0x1902, kReferences},
};

constexpr Property kIdentification[] = {
    {u"ThisGenerationID", 0x3C09, kUuid},      {u"CompanyName", 0x3C01, kText},       {u"ProductName", 0x3C02, kText},
    {u"ProductVersion", 0x3C03, kVersion},     {u"VersionString", 0x3C04, kText},     {u"ProductID", 0x3C05, kUuid},
    {u"ModificationDate", 0x3C06, kTimestamp}, {u"ToolkitVersion", 0x3C07, kVersion}, {u"Platform", 0x3C08, kText},
};

constexpr Property kEssenceData[] = {
    {u"LinkedPackageUID", 0x2701, kUmid},
    {u"IndexStreamID", 0x3F06, kUInt32},
    {u"BodyStreamID", 0x3F07, kUInt32},
};

constexpr Property kMaterialPackage[] = {
    {u"PackageID", 0x4401, kUmid},           {u"PackageName", 0x4402, kText},
    {u"CreationTime", 0x4405, kTimestamp},   {u"PackageLastModified", 0x4404, kTimestamp},
    {u"PackageTracks", 0x4403, kReferences},
};

constexpr Property kSourcePackage[] = {{u"EssenceDescription", 0x4701, kReference}};

// TrackID is what a descriptor's LinkedTrackID refers to. EssenceTrackNumber is the one that, with
// the package UID, tells track records apart.
constexpr Property kTimelineTrack[] = {
    {u"TrackID", 0x4801, kUInt32}, {u"EssenceTrackNumber", 0x4804, kUInt32}, {u"TrackSegment", 0x4803, kReference},
    {u"TrackName", 0x4802, kText}, {u"EditRate", 0x4B01, kRational},         {u"Origin", 0x4B02, kUInt64},
};

// Entries with fewer than four tables leave the rest as empty spans, which the join passes over:
// Sequence yields ComponentDataDefinition, ComponentLength and ComponentObjects. AES3Descriptor
// fills all four, so a deeper class needs a larger array in SetClass. The kinds stay qualified
// because tables such as kSequence share their names with enumerators. An entry for kOther would
// make every set with an unrecognized key appear under its name.
constexpr SetClass kSetClasses[] = {
    {SetKind::kSequence, u"Sequence", {kStructuralComponent, kSequence}},
    {SetKind::kSourceClip, u"SourceClip", {kStructuralComponent, kSourceClip}},
    {SetKind::kTimecode, u"Timecode", {kStructuralComponent, kTimecode}},
    {SetKind::kPictureDescriptor, u"PictureDescriptor", {kFileDescriptor, kPictureDescriptor}},
    {SetKind::kCdciDescriptor, u"CDCIDescriptor", {kFileDescriptor, kPictureDescriptor, kCdciDescriptor}},
    {SetKind::kMpegVideoDescriptor, u"MPEGVideoDescriptor", {kFileDescriptor, kPictureDescriptor, kCdciDescriptor}},
    {SetKind::kMultipleDescriptor, u"MultipleDescriptor", {kFileDescriptor, kMultipleDescriptor}},
    {SetKind::kSoundDescriptor, u"SoundDescriptor", {kFileDescriptor, kSoundDescriptor}},
    {SetKind::kWaveDescriptor, u"WaveDescriptor", {kFileDescriptor, kSoundDescriptor, kWaveDescriptor}},
    {SetKind::kAes3Descriptor,
     u"AES3Descriptor",
     {kFileDescriptor, kSoundDescriptor, kWaveDescriptor, kAes3Descriptor}},
    {SetKind::kPreface, u"Preface", {kPreface}},
    {SetKind::kContentStorage, u"ContentStorage", {kContentStorage}},
    {SetKind::kIdentification, u"Identification", {kIdentification}},
    {SetKind::kEssenceData, u"EssenceData", {kEssenceData}},
    {SetKind::kMaterialPackage, u"MaterialPackage", {kMaterialPackage}},
    {SetKind::kSourcePackage, u"SourcePackage", {kMaterialPackage, kSourcePackage}},
    {SetKind::kTimelineTrack, u"TimelineTrack", {kTimelineTrack}},
};

}  // namespace

// Compares only the kind and stops at the first hit, so a second entry of the same kind would
// never be found. Both kOther and a kind byte without an entry give null.
const SetClass* FindSetClass(const CMetadataObject& set) {
  const auto found = std::ranges::find(kSetClasses, KindOf(set), &SetClass::kind);
  return found != std::end(kSetClasses) ? found : nullptr;
}

}  // namespace drevo::mxf
