/*
 * Turns the source packages of the header metadata into a flat list of track records, and takes
 * the edit rate, the start timecode and the producer from the material package and the
 * identification. ReadInternalEssence and LoadPackages both go through ReadSourcePackages,
 * BuildTrackRecords and AddTrackRecord, which append to the caller's vector. What the vector
 * already holds matters: known tracks are skipped, and the first record's edit rate serves as the
 * rate of the file. Records point to their descriptor sets and don't own them.
 */
#include "mxf/metadata/tracks.h"

namespace drevo::mxf {
namespace {

// The xx lets labels that differ only in that byte match. Picture, sound and data differ from each
// other in a single later byte: 01, 02 or 03.
constexpr ULPattern kPictureDefinition = "06.0e.2b.34.04.01.01.xx.01.03.02.02.01.00.00.00";
constexpr ULPattern kSoundDefinition = "06.0e.2b.34.04.01.01.xx.01.03.02.02.02.00.00.00";
constexpr ULPattern kDataDefinition = "06.0e.2b.34.04.01.01.xx.01.03.02.02.03.00.00.00";
constexpr ULPattern kTimecodeDefinition = "06.0e.2b.34.04.01.01.xx.01.03.02.01.01.00.00.00";
// These two alone don't settle the kind of a track; KindOfTrack asks the descriptor as well.
constexpr ULPattern kAafPictureDefinition = "80.7d.00.60.08.14.3e.6f.6f.3c.8c.e1.6c.ef.11.d2";
constexpr ULPattern kAafSoundDefinition = "80.7d.00.60.08.14.3e.6f.78.e1.eb.e1.6c.ef.11.d2";

// ReadDescriptor replaces a container label of this form by one of the two below. Those have no
// xx, so each stands for one complete label.
constexpr ULPattern kAafContainer = "06.0e.2b.34.01.01.01.xx.4b.46.41.41.00.0d.4d.4f";
constexpr ULPattern kClipWrappedDV = "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.02.7f.02";
constexpr ULPattern kClipWrappedWave = "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.06.02.00";

constexpr ULPattern kBodySidProperty = "06.0e.2b.34.01.01.01.xx.01.03.04.04.00.00.00.00";

// The descriptor only counts for the two AAF definitions, and then it alone decides: the AAF sound
// definition with a CDCI descriptor still gives a picture track. Other descriptor kinds, MPEG
// video included, give no kind there, and the track is skipped.
std::optional<TrackKind> KindOfTrack(const UL& definition, const CMetadataObject& descriptor) {
  if (kPictureDefinition.Matches(definition)) return TrackKind::kPicture;
  if (kSoundDefinition.Matches(definition)) return TrackKind::kSound;
  if (kDataDefinition.Matches(definition)) return TrackKind::kData;
  if (kAafPictureDefinition.Matches(definition) || kAafSoundDefinition.Matches(definition)) {
    if (KindOf(descriptor) == SetKind::kCdciDescriptor) return TrackKind::kPicture;
    if (KindOf(descriptor) == SetKind::kWaveDescriptor) return TrackKind::kSound;
  }
  return std::nullopt;
}

/// Leaves `descriptor` null for a track that has none.
HRESULT FindTrackDescriptor(const HeaderMetadata& metadata, const CMetadataObject& package, uint32_t trackId,
                            const CMetadataObject*& descriptor) {
  // A missing property is fine and leaves null, but a reference that leads nowhere is an error.
  if (!package.GetBytes(kTagDescriptor)) return S_OK;
  const CMetadataObject* whole = metadata.Follow(package, kTagDescriptor);
  if (!whole) return E_FAIL;
  // A lone descriptor is taken for every track of the package, without a look at its linked track
  // ID.
  if (KindOf(*whole) != SetKind::kMultipleDescriptor) {
    descriptor = whole;
    return S_OK;
  }
  // The first part linked to the track wins. Parts that can't be found are passed over, and a part
  // without a link counts as linked to track 0. No match is still S_OK with a null descriptor.
  for (const CMetadataObject* part : metadata.FollowAll(*whole, kTagFileDescriptors)) {
    if (!part || part->GetNumber<uint32_t>(kTagLinkedTrackId).value_or(0) != trackId) continue;
    descriptor = part;
    break;
  }
  return S_OK;
}

/// Fills in what the record's descriptor tells.
HRESULT ReadDescriptor(const HeaderMetadata& metadata, Rational fileRate, TrackRecord& record) {
  const std::optional<UL> container = record.descriptor->GetUL(kTagContainerFormat);
  if (!container) return E_FAIL;
  record.container = *container;
  // Data tracks keep the AAF label, since there are replacements for picture and sound only.
  if (kAafContainer.Matches(*container) && record.kind != TrackKind::kData) {
    record.container = (record.kind == TrackKind::kPicture ? kClipWrappedDV : kClipWrappedWave).Label();
  }

  const EssenceKind essence = record.Essence();
  // Two pictures per edit unit show up as a differing sample rate: 48/1 in a file of 24/1 is
  // stereoscopic. A missing sample rate counts as equal, so it gives false.
  record.stereoscopic = record.kind == TrackKind::kPicture &&
                        (essence == EssenceKind::kJpeg2000 || essence == EssenceKind::kEncrypted) &&
                        record.descriptor->GetRational(kTagSampleRate).value_or(fileRate) != fileRate;

  // Only the first locator is used. One without a URL gives an empty string; one that can't be
  // found fails the track.
  if (const auto locators = metadata.FollowAll(*record.descriptor, kTagLocators); !locators.empty()) {
    if (!locators.front()) return E_FAIL;
    record.locator = locators.front()->GetString(kTagUrl).value_or(u"");
  }
  return S_OK;
}

/// Adds a record if `track` is a new essence track. S_FALSE when it is too incomplete to go on with its package.
HRESULT AddTrackRecord(const HeaderMetadata& metadata, const CMetadataObject& package, const Umid& packageUid,
                       const CMetadataObject& track, std::vector<TrackRecord>& tracks) {
  if (!track.GetBytes(kTagSequence)) return S_FALSE;
  const CMetadataObject* sequence = metadata.Follow(track, kTagSequence);
  if (!sequence) return E_FAIL;
  const std::optional<UL> definition = sequence->GetUL(kTagDataDefinition);
  const std::optional<uint32_t> number = track.GetNumber<uint32_t>(kTagTrackNumber);
  const std::optional<uint32_t> id = track.GetNumber<uint32_t>(kTagTrackId);
  if (!definition || !number || !id) return S_FALSE;

  // The track ID plays no part here, so of two tracks in one package with the same number only the
  // first gets a record.
  const auto isSame = [&](const TrackRecord& known) {
    return known.packageUid == packageUid && known.trackNumber == *number;
  };
  if (std::ranges::any_of(tracks, isSame)) return S_OK;
  const CMetadataObject* descriptor = nullptr;
  if (Failed(FindTrackDescriptor(metadata, package, *id, descriptor))) return E_FAIL;
  const std::optional<TrackKind> kind = descriptor ? KindOfTrack(*definition, *descriptor) : std::nullopt;
  if (!kind) return S_OK;

  const std::optional<Rational> rate = track.GetRational(kTagEditRate);
  if (!rate) return S_FALSE;
  // Stored unsigned but kept signed: a duration with all bits set becomes -1.
  const std::optional<uint64_t> duration = sequence->GetNumber<uint64_t>(kTagDuration);
  if (!duration) return E_FAIL;
  TrackRecord record{.trackNumber = *number,
                     .trackId = *id,
                     .kind = *kind,
                     .packageUid = packageUid,
                     .descriptor = descriptor,
                     .editRate = *rate,
                     .duration = static_cast<int64_t>(*duration)};
  // The first record has no predecessor and is measured against its own edit rate. The record is
  // added only after this succeeds, so a failure leaves no half-filled entry.
  if (Failed(ReadDescriptor(metadata, tracks.empty() ? *rate : tracks.front().editRate, record))) return E_FAIL;
  tracks.push_back(std::move(record));
  return S_OK;
}

// Passes on the first result other than S_OK. S_FALSE thus ends this package but isn't a failure
// to ReadSourcePackages, which goes on to the next one. Records added before that stay.
HRESULT BuildTrackRecords(const HeaderMetadata& metadata, const CMetadataObject& package,
                          std::vector<TrackRecord>& tracks) {
  const std::optional<Umid> uid = package.GetUMID(kTagPackageUid);
  if (!uid || !package.GetBytes(kTagTracks)) return E_FAIL;
  for (const CMetadataObject* track : metadata.FollowAll(package, kTagTracks)) {
    if (!track) return E_FAIL;
    if (KindOf(*track) != SetKind::kTimelineTrack) continue;
    if (const HRESULT result = AddTrackRecord(metadata, package, *uid, *track, tracks); result != S_OK) return result;
  }
  return S_OK;
}

/// Of the source package `wanted`, or of all.
HRESULT ReadSourcePackages(const HeaderMetadata& metadata, const std::optional<Umid>& wanted,
                           std::vector<TrackRecord>& tracks) {
  const CMetadataObject* storage = metadata.FindFirst(SetKind::kContentStorage);
  if (!storage) return E_FAIL;
  for (const CMetadataObject* package : metadata.FollowAll(*storage, kTagPackages)) {
    if (!package) return E_FAIL;
    if (KindOf(*package) != SetKind::kSourcePackage) continue;
    // A package without a UID never equals a wanted one and is skipped. When all are wanted it
    // reaches BuildTrackRecords, which fails on it.
    if (wanted && package->GetUMID(kTagPackageUid) != wanted) continue;
    if (Failed(BuildTrackRecords(metadata, *package, tracks))) return E_FAIL;
  }
  return S_OK;
}

// FindStartTimecode uses the sequence without a null check, so the definitions searched for must
// not match the UL{} that stands in for a missing one.
struct MaterialTrack {
  const CMetadataObject* track;
  const CMetadataObject* sequence;
  UL definition;
};

/// The first timeline track of the material package that has one of these data definitions.
std::optional<MaterialTrack> FindMaterialTrack(const HeaderMetadata& metadata,
                                               std::initializer_list<ULPattern> definitions) {
  const CMetadataObject* package = metadata.FindFirst(SetKind::kMaterialPackage);
  if (!package) return std::nullopt;
  for (const CMetadataObject* track : metadata.FollowAll(*package, kTagTracks)) {
    if (!track || KindOf(*track) != SetKind::kTimelineTrack) continue;
    const CMetadataObject* sequence = metadata.Follow(*track, kTagSequence);
    const UL definition = sequence ? sequence->GetUL(kTagDataDefinition).value_or(UL{}) : UL{};
    // Track order outranks the order of the definitions: a sound track ahead of a picture track is
    // the one returned.
    for (const ULPattern& wanted : definitions) {
      if (wanted.Matches(definition)) return MaterialTrack{track, sequence, definition};
    }
  }
  return std::nullopt;
}

}  // namespace

// Needs a record with a descriptor, which AddTrackRecord ensures. With a fixed rate, the
// descriptor's own sampling rate isn't read and may be missing.
std::optional<SoundFormat> ReadSoundFormat(const TrackRecord& track, std::optional<uint32_t> fixedRate) {
  const std::optional<uint32_t> bits = track.descriptor->GetNumber<uint32_t>(kTagQuantizationBits);
  const std::optional<uint32_t> channels = track.descriptor->GetNumber<uint32_t>(kTagChannelCount);
  const std::optional<Rational> rate =
      fixedRate ? Rational{*fixedRate, 1} : track.descriptor->GetRational(kTagAudioSamplingRate);
  if (!bits || !channels || !rate) return std::nullopt;
  // The division drops the fraction: 48000000/1001 gives 47952. A denominator of 0 counts as 1.
  return SoundFormat{rate->numerator / std::max(rate->denominator, 1u), *channels, *bits};
}

HRESULT ReadInternalEssence(const HeaderMetadata& metadata, InternalEssence& essence) {
  const CMetadataObject* data = metadata.FindFirst(SetKind::kEssenceData);
  if (!data) return E_FAIL;
  // The fixed tag has priority; the label lookup is for sets that carry the property under another
  // tag.
  const std::optional<LocalTag> bodyTag = data->GetBytes(kTagBodySid) ? kTagBodySid : data->FindTag(kBodySidProperty);
  essence.bodySid = bodyTag ? data->GetNumber<uint32_t>(*bodyTag).value_or(0) : 0;
  essence.indexSid = data->GetNumber<uint32_t>(kTagIndexSid).value_or(0);
  const std::optional<Umid> package = data->GetUMID(kTagLinkedPackageUid);
  // A body SID of 0 means there is none, while an index SID of 0 is accepted. Both have been
  // written to the result by the time this fails.
  if (essence.bodySid == 0 || !package) return E_FAIL;
  return Failed(ReadSourcePackages(metadata, package, essence.tracks)) || essence.tracks.empty() ? E_FAIL : S_OK;
}

// Unlike ReadInternalEssence, succeeds even if no track was found.
HRESULT LoadPackages(const HeaderMetadata& metadata, std::vector<TrackRecord>& tracks) {
  return ReadSourcePackages(metadata, std::nullopt, tracks);
}

// The company has to match exactly, the product only by its beginning. Any other company gives
// kCamera, but the right company with another product gives kUnknown.
Producer FindProducer(const HeaderMetadata& metadata) {
  const CMetadataObject* material = metadata.FindFirst(SetKind::kMaterialPackage);
  const CMetadataObject* identification = metadata.FindFirst(SetKind::kIdentification);
  if (!material || !identification || material->GetULBatch(kTagTracks).size() < 2) return Producer::kUnknown;
  const std::optional<std::u16string> company = identification->GetString(kTagCompanyName);
  if (!company) return Producer::kUnknown;
  if (*company != u"Avid Technology, Inc.") return Producer::kCamera;
  const std::u16string product = identification->GetString(kTagProductName).value_or(u"");
  return product.starts_with(u"Avid Media Composer") ? Producer::kEditor : Producer::kUnknown;
}

std::optional<Rational> FindMaterialEditRate(const HeaderMetadata& metadata) {
  constexpr Rational kDefaultRate{25, 1};
  constexpr uint32_t kLowestSamplingRate = 8000;

  const auto found = FindMaterialTrack(metadata, {kPictureDefinition, kSoundDefinition, kAafPictureDefinition});
  const std::optional<Rational> rate = found ? found->track->GetRational(kTagEditRate) : std::nullopt;
  if (!rate) return std::nullopt;
  // Such a rate counts audio samples, not pictures: 48000/1 becomes 25/1. The test of the
  // denominator keeps 24000/1001, whose numerator is also above the limit. A track with the plain
  // sound definition gets the default whatever its rate.
  const bool countsSamples = rate->numerator >= kLowestSamplingRate && rate->denominator == 1;
  return countsSamples || kSoundDefinition.Matches(found->definition) ? kDefaultRate : *rate;
}

TimecodeRecord FindStartTimecode(const HeaderMetadata& metadata, int64_t offset, Rational editRate) {
  const std::optional<MaterialTrack> found = FindMaterialTrack(metadata, {kTimecodeDefinition});
  if (!found) return kInvalidTimecode;
  const std::vector<const CMetadataObject*> components = metadata.FollowAll(*found->sequence, kTagComponents);
  // Only the first component of the timecode track is used, even if more follow.
  if (components.empty() || !components.front()) return kInvalidTimecode;

  const CMetadataObject& timecode = *components.front();
  const std::optional<uint64_t> start = timecode.GetNumber<uint64_t>(kTagStartTimecode);
  const uint16_t base = timecode.GetNumber<uint16_t>(kTagTimecodeBase).value_or(0);
  const bool dropFrame = timecode.GetNumber<uint8_t>(kTagDropFrame).value_or(0) != 0;
  // The limit keeps the later casts in range, and a base of 0 is refused because it may become the
  // divisor below.
  if (!start || *start > INT32_MAX || base == 0) return kInvalidTimecode;
  // A label counts pictures at the rounded rate, which may be half the edit rate or twice it.
  const int64_t unitsPerSecond =
      editRate.IsRate()
          ? std::max<int64_t>(Scale(1, editRate.numerator, editRate.denominator, editRate.denominator / 2), 1)
          : base;
  // With an edit rate of 50/1 and a base of 25, an offset of 100 adds 100 * 25 / 50 = 50 pictures
  // to the start. A negative offset counts as 0. The lower bound of 1 above keeps the divisor from
  // being 0 at very slow rates such as 1/3.
  const int64_t frames = static_cast<int64_t>(*start) + Scale(std::max<int64_t>(offset, 0), base, unitsPerSecond);
  if (frames > INT32_MAX) return kInvalidTimecode;
  // Drop frame labels go with the slower true rate: a base of 30 is passed as about 29.97.
  return FramesToTimecode(static_cast<int32_t>(frames), dropFrame ? base / 1.001 : base, dropFrame);
}

}  // namespace drevo::mxf
