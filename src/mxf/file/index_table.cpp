/*
 * Answers where an edit unit lies and which key frame it needs, from segment records sorted by
 * start and a small cache of decoded segments, refilled from the file on demand. `AddSegments`,
 * `Restore` or one of the `SetBuilt` methods fills the table; corrections and walked units come
 * after. Lookups try the walked units first; then a constant bit rate is computed from the
 * records, and a variable one goes through `FindEntry` and `SelectSegment`. Signs stay as the
 * writer stored them and are turned when asked, by what `summary_` learned from the first segment.
 */
#include "mxf/file/index_table.h"

namespace drevo::mxf {
namespace {

/// Near the border of a segment, tracks and lookups reach into both of its neighbours.
constexpr size_t kLoadedSegments = 4;

// Sums the key frame offsets of at most 20 entries, leaving out 127, which tells no direction.
// Offsets 0, -1 and -2 give -3 and so negative; a sum of 0 counts as negative too.
Reordering JudgeReordering(std::span<const IndexEntry> entries) {
  constexpr size_t kEntriesJudged = 20;
  entries = entries.first(std::min(entries.size(), kEntriesJudged));
  if (std::ranges::none_of(entries, &IndexEntry::IsPredicted)) return Reordering::kNone;
  int sum = 0;
  for (const IndexEntry& entry : entries) {
    sum += entry.keyFrameOffset != IndexEntry::kFarKeyFrame ? entry.keyFrameOffset : 0;
  }
  return sum > 0 ? Reordering::kKeyOffsetsPositive : Reordering::kKeyOffsetsNegative;
}

}  // namespace

HRESULT CIndexTable::AddSegments(ByteView bytes, int64_t fileOffset) {
  BigEndianReader rest(bytes);
  int64_t offset = fileOffset;
  while (const std::optional<KlvHeader> header = ParseKlvHeader(rest)) {
    if (!kSmpteKey.Matches(header->key)) return E_FAIL;
    const CMetadataObject set({header->key, rest.Bytes(header->length)});
    if (kIndexSegmentKey.Matches(header->key)) {
      // A file that was cut within a segment still has those before it.
      if (!rest.Ok()) return fileOffset + std::ssize(bytes) >= file_.Size() ? S_OK : E_FAIL;
      const std::optional<SegmentRecord> record = SegmentRecord::Parse(set, offset);
      CIndexTableSegment first;
      // A segment at 0 is decoded at once, because the summary is learned from it, and without an
      // edit rate it leaves no record. Of later ones just the range is taken until a lookup loads
      // them.
      if (!record || (record->start == 0 && !first.Parse(set))) return E_FAIL;
      if (first.editRate) LearnFromFirst(first);
      if (first.editRate || record->start != 0) AddRecord(*record);
    } else if (!kFillKey.Matches(header->key)) {
      break;
    }
    // Fill counts too, so that `offset` remains the file position from which `LoadSegment` will
    // read.
    offset += header->TotalSize();
  }
  return S_OK;
}

void CIndexTable::LearnFromFirst(const CIndexTableSegment& segment) {
  summary_.editRate = *segment.editRate;
  if (!segment.deltas.empty()) layout_ = segment.deltas;
  if (segment.entries.empty()) return;
  // Nothing is stored before unit 0, so a negative offset there shows that the writer counts the
  // other way.
  summary_.temporalOffsetsAsStored = segment.entries.front().temporalOffset >= 0;
  summary_.reordering = JudgeReordering(segment.entries);
}

void CIndexTable::AddRecord(const SegmentRecord& record) {
  if (const SegmentRecord* known = FindRecord(record.start)) {
    // A record of duration 0 does not hold even its own start, so a repeated open-ended segment is
    // recognized by the equal start.
    const bool repeatsOpenEnded = known->start == record.start && known->editUnitByteCount != 0;
    if (known->Holds(record.start) || repeatsOpenEnded) return;
  }
  records_.insert(std::ranges::upper_bound(records_, record.start, {}, &SegmentRecord::start), record);
  summary_.editUnitByteCount = std::max(summary_.editUnitByteCount, record.editUnitByteCount);
  summary_.duration = std::min(summary_.duration + record.duration, kMaxEditUnits);
}

HRESULT CIndexTable::Restore(const Summary& summary, std::deque<SegmentRecord> records) {
  if (records.empty()) return E_FAIL;
  // Loading comes first: if it fails, the summary and the records stay as they were.
  if (const HRESULT result = LoadSegment(records.front()); Failed(result)) return result;
  summary_ = summary;
  records_ = std::move(records);
  layout_ = loaded_.front().segment.deltas;
  return S_OK;
}

void CIndexTable::SetBuilt(CIndexTableSegment segment, Rational editRate, bool isOrdered) {
  summary_ = {.editRate = editRate, .duration = std::ssize(segment.entries)};
  if (isOrdered) summary_.reordering = JudgeReordering(segment.entries);
  builtIsOrdered_ = isOrdered;
  // The one record covers exactly the entries put into `loaded_`, so no lookup tries to read this
  // segment from the file.
  records_ = {{.duration = summary_.duration}};
  loaded_.clear();
  loaded_.push_front({records_.front(), std::move(segment)});
  isBuilt_ = true;
}

void CIndexTable::SetBuiltConstant(uint32_t editUnitByteCount, Rational editRate) {
  summary_ = {.editRate = editRate, .editUnitByteCount = editUnitByteCount};
  records_ = {{.editUnitByteCount = editUnitByteCount}};
  loaded_.clear();
  // Each unit stands alone.
  builtIsOrdered_ = isBuilt_ = true;
}

void CIndexTable::CountEditUnits(int64_t essenceSize) {
  summary_.duration = 0;
  for (size_t i = 0; i < records_.size() && records_[i].editUnitByteCount != 0; ++i) {
    // Say 100 units of 1000 bytes are followed by an open-ended record of 2000: 150000 bytes give
    // 100 units, then 50000 / 2000 = 25, together 125. A partial unit is not counted.
    const int64_t units = std::min(UnitsOfRecord(i), essenceSize / records_[i].editUnitByteCount);
    summary_.duration += units;
    essenceSize -= units * records_[i].editUnitByteCount;
    if (units < UnitsOfRecord(i)) break;
  }
}

void CIndexTable::CorrectEditUnitByteCount(uint32_t measured) {
  // The table must have a record here. Records that state another size than the first keep theirs.
  const uint32_t stated = records_.front().editUnitByteCount;
  for (SegmentRecord& record : records_) {
    if (record.editUnitByteCount == stated) record.editUnitByteCount = measured;
  }
  summary_.editUnitByteCount = std::ranges::max(records_, {}, &SegmentRecord::editUnitByteCount).editUnitByteCount;
}

void CIndexTable::CorrectElements(std::span<const int64_t> offsetsInFirstUnit) {
  const LoadedSegment* first = IsConstantBitRate() ? nullptr : SelectSegment(0);
  const bool hasSlices = first && first->segment.sliceCount > 0;
  mustWalkElements_ = !IsConstantBitRate() && !hasSlices && offsetsInFirstUnit.size() > 1;
  layout_.clear();
  for (const int64_t offset : offsetsInFirstUnit) {
    // With slices, element n starts slice n at delta 0, so its place follows each entry's slice
    // offsets, and the measured offsets serve just for their number.
    layout_.push_back(hasSlices ? DeltaEntry{.slice = static_cast<uint32_t>(layout_.size())}
                                : DeltaEntry{.delta = static_cast<uint32_t>(offset)});
  }
  layoutIsCorrected_ = true;
}

void CIndexTable::EndWith(WalkedUnits walked) {
  summary_.duration = walked.first + walked.Count();
  // The entries count the other way where the segments do.
  for (IndexEntry& entry : walked.entries) {
    // `GetTemporalOffset` and `GetKeyFrameOffset` turn walked and stored entries alike, so these
    // are turned in advance to come out right.
    if (!summary_.temporalOffsetsAsStored) entry.temporalOffset = static_cast<int8_t>(-entry.temporalOffset);
    if (summary_.reordering == Reordering::kKeyOffsetsPositive && entry.keyFrameOffset != IndexEntry::kFarKeyFrame) {
      entry.keyFrameOffset = static_cast<int8_t>(-entry.keyFrameOffset);
    }
  }
  walked_ = std::move(walked);
}

bool CIndexTable::KnowsPictureOrder() const {
  if (isBuilt_) return builtIsOrdered_;
  return !(HasKeyFrames() && walked_ && walked_->entries.empty());
}

std::optional<size_t> CIndexTable::WalkedIndexOf(int64_t unit) const {
  // An index equal to `Count()` is let through: `streamOffsets` has one more item, the end of the
  // last unit, from which `GetEditUnitSize` gets that unit's size.
  if (!walked_ || unit < walked_->first || unit - walked_->first > walked_->Count()) return std::nullopt;
  return static_cast<size_t>(unit - walked_->first);
}

bool CIndexTable::IsSeamless() const {
  int64_t end = 0;
  return std::ranges::all_of(records_, [&](const SegmentRecord& record) {
    // `exchange` stores this record's end and yields the previous one: after 0 + 100 the next
    // start must be 100.
    return std::exchange(end, record.start + record.duration) == record.start;
  });
}

std::optional<int64_t> CIndexTable::GetStreamOffset(int64_t unit) {
  if (const std::optional<size_t> walked = WalkedIndexOf(unit)) return walked_->streamOffsets[*walked];
  if (!IsConstantBitRate()) {
    const std::optional<IndexEntry> entry = FindEntry(unit);
    return entry ? std::optional(entry->streamOffset) : std::nullopt;
  }
  if (unit < 0 || unit >= summary_.duration) return std::nullopt;
  // The duration was counted from the bytes that are there, so this cannot overflow.
  int64_t offset = 0;
  // With 100 units of 1000 bytes before units of 2000, unit 110 lies at 100 * 1000 + 10 * 2000 =
  // 120000.
  for (size_t i = 0; i < records_.size() && unit > 0; ++i) {
    const int64_t units = std::min(UnitsOfRecord(i), unit);
    offset += units * records_[i].editUnitByteCount;
    unit -= units;
  }
  return offset;
}

std::optional<int64_t> CIndexTable::GetEditUnitSize(int64_t unit) {
  if (IsConstantBitRate()) {
    // The duration is not consulted, so this works before `CountEditUnits` has run, as
    // `CMXFFile::ObserveLayout` needs.
    const SegmentRecord* record = FindRecord(unit);
    return record ? std::optional<int64_t>(record->editUnitByteCount) : std::nullopt;
  }
  const std::optional<int64_t> start = GetStreamOffset(unit);
  const std::optional<int64_t> end = GetStreamOffset(unit + 1);
  return start && end ? std::optional(*end - *start) : std::nullopt;
}

std::vector<int64_t> CIndexTable::GetElementOffsets(int64_t unit) {
  if (const std::optional<size_t> walked = WalkedIndexOf(unit)) {
    return *walked < walked_->elementOffsets.size() ? walked_->elementOffsets[*walked] : std::vector<int64_t>();
  }
  std::vector<int64_t> offsets;
  if (IsConstantBitRate()) {
    for (const DeltaEntry& element : layout_) offsets.push_back(element.delta);
  } else if (const LoadedSegment* loaded = SelectSegment(unit)) {
    const CIndexTableSegment& segment = loaded->segment;
    for (const DeltaEntry& element : layoutIsCorrected_ || segment.deltas.empty() ? layout_ : segment.deltas) {
      const std::optional<int64_t> offset = segment.ElementOffset(unit - loaded->record.start, element);
      // Stopping instead of skipping keeps each offset at the position of its element.
      if (!offset) break;
      offsets.push_back(*offset);
    }
  }
  return offsets;
}

int64_t CIndexTable::GetTemporalOffset(int64_t unit) {
  const int64_t offset = IsConstantBitRate() ? 0 : FindEntry(unit).value_or(IndexEntry{}).temporalOffset;
  return summary_.temporalOffsetsAsStored ? offset : -offset;
}

int64_t CIndexTable::GetKeyFrameOffset(int64_t unit) {
  const std::optional<IndexEntry> entry = HasKeyFrames() && unit > 0 ? FindEntry(unit) : std::nullopt;
  if (!entry || !entry->IsPredicted()) return 0;
  const bool negate = summary_.reordering == Reordering::kKeyOffsetsPositive;
  const int64_t stated = negate ? -entry->keyFrameOffset : entry->keyFrameOffset;
  if (entry->keyFrameOffset != IndexEntry::kFarKeyFrame && stated < 0) {
    // The target is checked: a 3 stored in the positive convention leads from unit 10 to unit 7,
    // and if that is itself predicted, the search decides. A target before the table, as -5 from
    // unit 2, has no entry and is cut to -2.
    const std::optional<IndexEntry> key = FindEntry(unit + stated);
    if (!key || !key->IsPredicted()) return std::max(stated, -unit);
  }

  // In a long group the stated offset has run over.
  return SearchKeyFrame(unit) - unit;
}

int64_t CIndexTable::SearchKeyFrame(int64_t unit) {
  // A missing entry counts as not predicted, so a gap in the index ends the search.
  const auto entryOf = [&](int64_t each) { return FindEntry(each).value_or(IndexEntry{}); };
  // The B pictures right behind a key frame may depend on the group before it, so the search starts before their
  // anchor.
  if (entryOf(unit).IsBidirectional()) {
    while (unit > 0 && entryOf(unit).IsBidirectional()) --unit;
    // Take the stored order I0 P1 B2 B3 I4 B5 B6 P7 B8. From B6 the anchor is I4, and stepping
    // past it leads on to I0; from B8 it is P7, and the search ends at I4.
    if (unit > 0) --unit;
  }
  while (unit > 0 && entryOf(unit).IsPredicted()) --unit;
  return unit;
}

// The record found may end before `unit` or be open-ended, so `SelectSegment` still asks `Holds`.
const SegmentRecord* CIndexTable::FindRecord(int64_t unit) const {
  const auto next = std::ranges::upper_bound(records_, unit, {}, &SegmentRecord::start);
  return next != records_.begin() ? &*std::prev(next) : nullptr;
}

int64_t CIndexTable::UnitsOfRecord(size_t index) const {
  // Goes by the next start and not by the duration, which is 0 in an open-ended record.
  return index + 1 < records_.size() ? records_[index + 1].start - records_[index].start : kMaxEditUnits;
}

HRESULT CIndexTable::LoadSegment(const SegmentRecord& record) {
  KlvHeader header;
  std::vector<uint8_t> value;
  HRESULT result = ReadKlvHeader(file_, record.fileOffset, header);
  // A record can come from a side index file, so what it points at must prove to be an index
  // segment.
  if (Succeeded(result) && !kIndexSegmentKey.Matches(header.key)) result = E_FAIL;
  if (Succeeded(result)) {
    result =
        file_.ReadUpTo(record.fileOffset + header.headerSize, std::min(header.length, kMaxIndexSegmentSize), value);
  }
  if (Failed(result)) return result;

  LoadedSegment loaded{record};
  if (!loaded.segment.Parse(CMetadataObject({header.key, value}))) return E_FAIL;
  // The front is where `SelectSegment` and `Restore` pick it up. Dropping the last one ends the
  // pointers into it.
  loaded_.push_front(std::move(loaded));
  if (loaded_.size() > kLoadedSegments) loaded_.pop_back();
  return S_OK;
}

const CIndexTable::LoadedSegment* CIndexTable::SelectSegment(int64_t unit) {
  const auto found = std::ranges::find_if(loaded_, [&](const LoadedSegment& each) { return each.record.Holds(unit); });
  if (found != loaded_.end()) {
    loaded_.splice(loaded_.begin(), loaded_, found);
  } else if (const SegmentRecord* record = FindRecord(unit);
             !record || !record->Holds(unit) || Failed(LoadSegment(*record))) {
    return nullptr;
  }
  const LoadedSegment& loaded = loaded_.front();
  // A segment can have fewer entries than its duration claims. The pointer lasts until later loads
  // push the segment out.
  return unit - loaded.record.start < std::ssize(loaded.segment.entries) ? &loaded : nullptr;
}

std::optional<IndexEntry> CIndexTable::FindEntry(int64_t unit) {
  if (const std::optional<size_t> walked = WalkedIndexOf(unit)) {
    // The end of the last unit has a stream offset but no entry.
    if (*walked == walked_->elementOffsets.size()) return std::nullopt;
    IndexEntry entry = *walked < walked_->entries.size() ? walked_->entries[*walked] : IndexEntry{};
    entry.streamOffset = walked_->streamOffsets[*walked];
    return entry;
  }
  // Behind the walked units the segments may still claim entries, which `EndWith` has overruled.
  if (walked_ && unit >= walked_->first) return std::nullopt;
  const LoadedSegment* loaded = SelectSegment(unit);
  return loaded ? std::optional(loaded->segment.entries[unit - loaded->record.start]) : std::nullopt;
}

}  // namespace drevo::mxf
