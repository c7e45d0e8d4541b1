// One segment of an index table, decoded.
#pragma once

#include <vector>

#include "mxf/klv/local_set.h"

namespace drevo::mxf {

/// No position or duration that is taken from a file exceeds this.
inline constexpr int64_t kMaxEditUnits = int64_t{1} << 40;
/// No item of a local set exceeds 64 KiB, and a segment has two long ones.
inline constexpr int64_t kMaxIndexSegmentSize = 1 << 20;

/// Where an element lies in its content package: `delta` bytes into a slice. Slice 0 starts with the package.
struct DeltaEntry {
  uint32_t slice = 0;
  uint32_t delta = 0;
};

struct IndexEntry {
  /// From this position in display order to the one where that picture is stored.
  int8_t temporalOffset = 0;
  int8_t keyFrameOffset = 0;
  uint8_t flags = 0;
  int64_t streamOffset = 0;

  // Writers mark the prediction in bits 4 and 5, in bits 0 and 1, or in both; either pair is evidence.
  bool IsPredicted() const { return flags & (kPredictionBits | kPictureTypeBits); }
  bool IsBidirectional() const {
    return (flags & kPredictionBits) == kPredictionBits || (flags & kPictureTypeBits) == kPictureTypeBits;
  }

  /// The flags that writers give the entries of each kind of picture.
  static constexpr uint8_t kRandomAccess = 0x80;
  static constexpr uint8_t kForwardPrediction = 0x20;
  static constexpr uint8_t kBackwardPrediction = 0x10;
  static constexpr uint8_t kPredictedType = 0x02;
  static constexpr uint8_t kBidirectionalType = 0x03;
  static constexpr uint8_t kPredictionBits = kForwardPrediction | kBackwardPrediction;
  static constexpr uint8_t kPictureTypeBits = 0x03;
  /// A key frame offset that stands for one farther away than an entry can say: readers search for it by the flags.
  static constexpr int8_t kFarKeyFrame = 127;
};

/// What the table keeps of every segment.
struct SegmentRecord {
  int64_t fileOffset = 0;
  int64_t start = 0;
  int64_t duration = 0;
  uint32_t editUnitByteCount = 0;  ///< 0 when the edit units differ in size.

  /// Nothing when `set` lacks its range.
  static std::optional<SegmentRecord> Parse(const CMetadataObject& set, int64_t fileOffset);
  bool Holds(int64_t unit) const { return unit >= start && unit - start < duration; }
};

struct CIndexTableSegment {
  /// False when an array is malformed. One that is shorter than it claims gives the entries that are there.
  bool Parse(const CMetadataObject& set);

  /// Nothing for a slice that the entries do not have.
  std::optional<int64_t> ElementOffset(size_t entry, const DeltaEntry& element) const;

  std::optional<Rational> editRate;
  std::vector<DeltaEntry> deltas;
  std::vector<IndexEntry> entries;
  /// Not counting slice 0.
  size_t sliceCount = 0;
  /// `sliceCount` of them for each entry.
  std::vector<uint32_t> sliceOffsets;
};

}  // namespace drevo::mxf
