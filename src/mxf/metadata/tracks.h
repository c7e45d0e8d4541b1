// What the packages of the header metadata say about the essence: its tracks, its timecode and who made it.
#pragma once

#include <string>
#include <vector>

#include "core/time/timecode.h"
#include "mxf/metadata/essence_label.h"
#include "mxf/metadata/header_metadata.h"

namespace drevo::mxf {

enum class TrackKind { kPicture, kSound, kData };

/// One essence track of a source package. Valid as long as the header metadata is.
struct TrackRecord {
  uint32_t trackNumber = 0;  ///< Also found in the keys of its elements.
  uint32_t trackId = 0;
  TrackKind kind = TrackKind::kPicture;
  Umid packageUid{};
  const CMetadataObject* descriptor = nullptr;
  /// The label of the essence container; once an encrypted file is open, that of the plain essence.
  UL container{};
  Rational editRate;
  int64_t duration = 0;  ///< At `editRate`. Negative when the writer did not know it.
  /// Each edit unit holds two pictures, the left one first.
  bool stereoscopic = false;
  /// The name of the file that has the essence, if that is another one.
  std::u16string locator;
  /// Its place among the elements of a content package, once that is known.
  std::optional<size_t> elementIndex;

  EssenceKind Essence() const { return ClassifyEssenceContainer(container); }
};

struct SoundFormat {
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t bits = 0;

  /// 20 bits are stored in 3 bytes.
  int64_t SampleBytes() const { return (int64_t{bits} + 7) / 8; }
  int64_t FrameBytes() const { return SampleBytes() * channels; }
  friend bool operator==(const SoundFormat&, const SoundFormat&) = default;
};

/// Nothing when the descriptor lacks a part of it. A `fixedRate` stands in for the descriptor's.
std::optional<SoundFormat> ReadSoundFormat(const TrackRecord& track, std::optional<uint32_t> fixedRate = {});

/// The essence that lies in the file itself.
struct InternalEssence {
  uint32_t bodySid = 0;
  uint32_t indexSid = 0;  ///< 0 when it has no index.
  std::vector<TrackRecord> tracks;
};

/// E_FAIL unless there is at least one track.
HRESULT ReadInternalEssence(const HeaderMetadata& metadata, InternalEssence& essence);
/// The tracks of all source packages, for a file that only refers to its essence.
HRESULT LoadPackages(const HeaderMetadata& metadata, std::vector<TrackRecord>& tracks);

/// Tells how the files that belong to a picture file are named.
enum class Producer { kUnknown, kCamera, kEditor };

/// Known only when the material package has more than one track.
Producer FindProducer(const HeaderMetadata& metadata);

/// The rate of the pictures that a file of sound belongs to, or 25 when it tells of none.
std::optional<Rational> FindMaterialEditRate(const HeaderMetadata& metadata);

/// That of the material package; invalid when it has none. With an `offset`, the label of the edit unit so many after
/// the first, at `editRate`.
TimecodeRecord FindStartTimecode(const HeaderMetadata& metadata, int64_t offset = 0, Rational editRate = {});

}  // namespace drevo::mxf
