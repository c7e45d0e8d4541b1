// Writes the small MXF files that `ffmpeg` cannot: other essence, other wrappings, encryption, odd metadata.
#pragma once

#include <string>
#include <vector>

#include "support/scratch.h"

namespace drevo::test {

Bytes BigEndian(uint64_t value, int size);
/// `key` is hexadecimal. With an empty one, this is a length and a value.
Bytes KlvOf(std::string_view key, const Bytes& value);
Bytes Item(uint16_t tag, const Bytes& value);
Bytes Ratio(uint32_t numerator, uint32_t denominator);

/// The key of the elements of track `index`.
std::string ElementKey(size_t index);

struct WrittenTrack {
  enum Kind { kPicture = 1, kSound, kData } kind = kPicture;
  /// The last bytes of a generic container's label, or all of any label; hexadecimal.
  std::string container;
  Bytes descriptorItems;
  /// For each edit unit, the value of its element; with `isKlv`, all that stands in its place.
  std::vector<Bytes> units;
  bool isKlv = false;
  std::u16string locator;
};

/// JPEG 2000 pictures, whose bytes the reader does not look at.
WrittenTrack PictureTrack(std::vector<Bytes> units);
WrittenTrack SoundTrack(std::vector<Bytes> units, uint32_t channels = 1, uint32_t bits = 16);
/// `count` runs of `size` bytes, no two alike.
std::vector<Bytes> DistinctUnits(size_t count, size_t size);

struct WrittenFile {
  std::vector<WrittenTrack> tracks;
  std::string pattern = "0d010201 01010900";
  size_t unitsPerPartition = 1000;
  /// With 0 the file has no index; otherwise one segment without delta entries and without a duration.
  uint32_t editUnitByteCount = 0;
  /// So many bytes fewer than the segments have, in each partition's IndexByteCount.
  uint64_t indexBytesMissing = 0;
  /// Each partition pack lists the labels of the tracks so many times over.
  size_t labelRepeats = 1;
  uint64_t origin = 0;
  uint64_t trackLength = UINT64_MAX;
  uint64_t materialLength = UINT64_MAX;
  std::u16string company = u"Drevo";
  /// Each a tag and the label of its property, in hexadecimal.
  std::vector<std::string> primer;
  Bytes extraSets;
  /// Every sequence lists itself among its components, twice.
  bool cyclic = false;

  /// At 25 edit units a second, without a random index pack.
  Bytes Write() const;
};

}  // namespace drevo::test
