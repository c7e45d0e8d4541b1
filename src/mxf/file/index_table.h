// The index table: where each edit unit lies in the essence container, and how the pictures depend on each other.
#pragma once

#include <deque>
#include <list>

#include "mxf/file/index_segment.h"

namespace drevo::mxf {

/// What the first entries show of the key frame offsets. The numbers are stored in side index files.
enum class Reordering : uint32_t { kUnknown, kNone, kKeyOffsetsNegative, kKeyOffsetsPositive };

/// Keeps a short record of every segment, and reads the few that are in use from the file. For one thread at a time.
class CIndexTable {
 public:
  struct Summary {
    Rational editRate;
    uint32_t editUnitByteCount = 0;  ///< The largest of any segment; 0 for a variable bit rate.
    int64_t duration = 0;
    /// Some writers count temporal offsets the other way.
    bool temporalOffsetsAsStored = true;
    Reordering reordering = Reordering::kUnknown;
  };

  /// Edit units that a walk through the essence found behind those that the segments place within a file cut short.
  struct WalkedUnits {
    int64_t first = 0;
    /// Of each unit in the essence container, and of where the last one ends.
    std::vector<int64_t> streamOffsets;
    /// Of each unit's elements from the start of its content package, laid out as the segments lay out theirs.
    std::vector<std::vector<int64_t>> elementOffsets;
    /// Of each unit, as `OrderPictures` gives them, when the pictures told their order; empty when they did not.
    std::vector<IndexEntry> entries;

    int64_t Count() const { return std::ssize(elementOffsets); }
  };

  explicit CIndexTable(CFileReader& file) : file_(file) {}

  // Filling it.

  /// Adds the segments at the start of `bytes`, which lie at `fileOffset`, except those that it has already.
  HRESULT AddSegments(ByteView bytes, int64_t fileOffset);
  /// Takes over what an earlier open has found.
  HRESULT Restore(const Summary& summary, std::deque<SegmentRecord> records);
  /// Becomes an index that is not in the file. `isOrdered` when its entries tell the pictures' order, as
  /// `OrderPictures` gives it.
  void SetBuilt(CIndexTableSegment segment, Rational editRate, bool isOrdered = false);
  /// Becomes an index that is not in the file, of edit units of `editUnitByteCount` bytes each, counted by
  /// `CountEditUnits`.
  void SetBuiltConstant(uint32_t editUnitByteCount, Rational editRate);
  /// For a constant bit rate: sets the duration to the edit units that so many bytes hold.
  void CountEditUnits(int64_t essenceSize);
  /// For a constant bit rate: counts one more edit unit, that which the end of a file cut short falls in.
  void CountCutUnit() { ++summary_.duration; }
  void CorrectEditUnitByteCount(uint32_t measured);
  /// Replaces the layout of the content packages that the segments give. At a variable bit rate without slices no
  /// layout holds for all of them, so then each must be walked.
  void CorrectElements(std::span<const int64_t> offsetsInFirstUnit);
  /// Ends the table with `walked`: from their first on, the edit units are those, whatever the segments say of them.
  /// Without entries they carry no key frames or display order.
  void EndWith(WalkedUnits walked);

  const Summary& GetSummary() const { return summary_; }
  const std::deque<SegmentRecord>& Records() const { return records_; }
  /// Whether the segments start at 0 and adjoin.
  bool IsSeamless() const;
  bool IsConstantBitRate() const { return summary_.editUnitByteCount != 0; }
  bool IsBuilt() const { return isBuilt_; }
  bool HasKeyFrames() const { return !IsConstantBitRate() && summary_.reordering > Reordering::kNone; }
  /// Whether the elements of each content package must be found in it, because `GetElementOffsets` cannot tell.
  bool MustWalkElements() const { return mustWalkElements_; }
  bool EndsWithWalkedUnits() const { return walked_.has_value(); }
  /// Whether it tells which pictures are key frames and where each shows: not so for an index that was built, or for
  /// the units of long groups that a walk found, unless their pictures told it.
  bool KnowsPictureOrder() const;

  // Asking it. An edit unit that cannot be located gives nothing, or 0.

  std::optional<int64_t> GetStreamOffset(int64_t unit);
  /// Nothing also for the last unit at a variable bit rate.
  std::optional<int64_t> GetEditUnitSize(int64_t unit);
  /// Of each element from the start of its content package, as far as they can be located.
  std::vector<int64_t> GetElementOffsets(int64_t unit);
  int64_t GetTemporalOffset(int64_t unit);
  /// To the edit unit where decoding must start: 0 or less.
  int64_t GetKeyFrameOffset(int64_t unit);

 private:
  struct LoadedSegment {
    SegmentRecord record;
    CIndexTableSegment segment;
  };

  void AddRecord(const SegmentRecord& record);
  void LearnFromFirst(const CIndexTableSegment& segment);
  /// The last that starts at or before `unit`.
  const SegmentRecord* FindRecord(int64_t unit) const;
  /// The edit units of a constant bit rate up to the next record; the last record has no end.
  int64_t UnitsOfRecord(size_t index) const;
  HRESULT LoadSegment(const SegmentRecord& record);
  /// Null when no segment has an entry for `unit`.
  const LoadedSegment* SelectSegment(int64_t unit);
  std::optional<IndexEntry> FindEntry(int64_t unit);
  /// Goes by the flags of the entries alone.
  int64_t SearchKeyFrame(int64_t unit);
  /// The place of `unit` among the walked units, which may be the end of the last; nothing for a unit before them.
  std::optional<size_t> WalkedIndexOf(int64_t unit) const;

  CFileReader& file_;
  Summary summary_;
  /// Ordered by start. They arrive last first.
  std::deque<SegmentRecord> records_;
  /// The most recently used first.
  std::list<LoadedSegment> loaded_;
  bool isBuilt_ = false;
  bool builtIsOrdered_ = false;
  /// For segments that have none of their own, and for all once it has been corrected.
  std::vector<DeltaEntry> layout_;
  bool layoutIsCorrected_ = false;
  bool mustWalkElements_ = false;
  std::optional<WalkedUnits> walked_;
};

}  // namespace drevo::mxf
