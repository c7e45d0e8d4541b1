/*
 * Walks the top-level boxes of a segment and queues the samples of each "moof", which are then
 * handed out one packet at a time. `FindSample` takes in boxes until the front sample lies in the
 * body of the box read last, bounded by `dataStart_` and `nextBox_`, and `ReadFragmentPacket`
 * copies it out. `nextTime_` is the running clock that `Schedule` turns into timestamps. `Enter`
 * must come first, since nothing else but `Rebind` sets `segment_`. Positions and queue move on
 * only after a step has succeeded, so a failed read can be repeated.
 */
#include "dash/bmff/fragment_reader.h"

#include <array>
#include <climits>
#include <new>
#include <ranges>
#include <tuple>

namespace drevo::dash {
namespace {

constexpr Ticks kReadLimit = 10s;
/// For the rest of a box that is passed over.
constexpr Ticks kSkipLimit = 25s;

// `av_new_packet` takes an int and refuses sizes from INT_MAX less the padding upwards. Larger
// samples count as bad data before the cast to int.
constexpr uint32_t kMaxPacketBytes = INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE - 1;

/// For bytes that have to be there: the end of the segment becomes `failure`.
int Required(int awaited, int failure) { return awaited == AVERROR_EOF ? failure : awaited; }

}  // namespace

// Drops what belongs to the segment, but keeps the defaults, the edit starts, `decodeTimeShift_`
// and `firstCompositionOffset_`, so that all segments of the stream share one timeline.
void FragmentReader::Enter(IDASHReadable& segment, int64_t timeOffset) {
  segment_ = &segment;
  timeOffset_ = timeOffset;
  references_.clear();
  indexedEnd_ = 0;
  JumpTo(segment.Start(), 0);
}

void FragmentReader::JumpTo(uint64_t position, int64_t timeInSegment) {
  // Both ends at one position make an empty body: no sample with bytes fits until a box has been
  // taken in.
  dataStart_ = nextBox_ = position;
  nextTime_ = av_sat_add64(timeOffset_, timeInSegment);
  samples_.clear();
}

int FragmentReader::FindSample() {
  // A front sample at or past `nextBox_` has its bytes in a later box. With a "moof" ending at
  // 1200 and a sample at 1208, the loop takes in the next box, whose body may run from 1208 to
  // 5000, and stops.
  while (samples_.empty() || samples_.front().offset >= nextBox_) {
    // A sample without bytes may stand at the very end of its box.
    if (!samples_.empty() && samples_.front().size == 0 && samples_.front().offset == nextBox_) break;
    Box box;
    int result = ReadHeader(nextBox_, box);
    if (result == 0) result = TakeIn(box);
    // The end of the segment is a plain end only when no sample still waits for its bytes.
    if (result < 0) return samples_.empty() ? result : Required(result, AVERROR_INVALIDDATA);
  }
  const SampleEntry& sample = samples_.front();
  // The loop leaves with the offset at or before `nextBox_`, so the subtraction cannot wrap,
  // whereas adding offset and size might.
  const bool fits = sample.offset >= dataStart_ && sample.size <= nextBox_ - sample.offset;
  return fits && sample.size <= kMaxPacketBytes ? 0 : AVERROR_INVALIDDATA;
}

int FragmentReader::ReadFragmentPacket(AVPacket& packet) {
  if (const int found = FindSample(); found < 0) return found;
  const TimedSample& sample = samples_.front();
  // Nothing is allocated for bytes that have not come.
  const int awaited = segment_->Await(sample.offset, sample.size, kReadLimit);
  if (awaited < 0) return Required(awaited, AVERROR_INVALIDDATA);
  if (const int made = av_new_packet(&packet, static_cast<int>(sample.size)); made < 0) return made;

  segment_->CopyAt(sample.offset, {packet.data, sample.size});
  packet.pts = sample.pts;
  packet.dts = sample.dts;
  packet.duration = sample.duration;
  packet.pos = static_cast<int64_t>(sample.offset);
  packet.flags = sample.isKey ? AV_PKT_FLAG_KEY : 0;
  // Last, because `sample` refers to the front element, and because a failure above must leave it
  // queued for the next call.
  samples_.pop_front();
  return 0;
}

int FragmentReader::ReadHeader(uint64_t position, Box& box) {
  if (position >= BoxHeader::kToEnd) return AVERROR_EOF;
  // Waiting for no bytes waits until the download reaches the position, under the longer limit for
  // skipped bodies. A segment that ends short of it was cut off, which is a failure; one that ends
  // exactly there passes, and the next wait answers AVERROR_EOF.
  int result = Required(segment_->Await(position, 0, kSkipLimit), AVERROR_HTTP_SERVER_ERROR);
  if (result == 0) result = segment_->Await(position, 1, kReadLimit);

  for (const size_t count : {kCompactHeaderBytes, kLargeHeaderBytes}) {
    if (result == 0) result = Required(segment_->Await(position, count, kReadLimit), AVERROR_HTTP_SERVER_ERROR);
    if (result < 0) return result;
    std::array<uint8_t, kLargeHeaderBytes> bytes;
    // The reader spans only the bytes that have arrived. If it ran past them, the second round
    // waits for the large header; if it is still Ok, the header itself was refused and more bytes
    // would not help.
    BigEndianReader reader({bytes.data(), segment_->CopyAt(position, bytes)});
    if (const std::optional<BoxHeader> header = ReadBoxHeader(reader)) {
      box = {*header, position};
      return 0;
    }
    if (reader.Ok()) break;
  }
  return AVERROR_INVALIDDATA;
}

int FragmentReader::ReadBody(const Box& box, BigEndianReader& body) {
  const uint64_t size = box.size - box.headerBytes;
  // The whole body must have arrived before the buffer grows, so a huge stated size allocates
  // nothing by itself.
  const int awaited = segment_->Await(box.BodyStart(), size, kReadLimit);
  if (awaited < 0) return Required(awaited, AVERROR_HTTP_SERVER_ERROR);
  body_.resize(size);
  segment_->CopyAt(box.BodyStart(), body_);
  // `body` points into `body_`, so it holds only until the next `ReadBody`.
  body = BigEndianReader(body_);
  return 0;
}

int FragmentReader::TakeIn(const Box& box) {
  int result = 0;
  switch (BigEndianReader body; box.type) {
    case BoxType("moov"):
      result = ReadBody(box, body);
      if (result == 0) result = ParseMovie(body, defaults_, editStarts_);
      break;
    case BoxType("sidx"): result = ReadIndex(box); break;
    case BoxType("moof"): result = ReadFragment(box); break;
  }
  if (result < 0) return result;
  // Reached only on success; after a failure the same box is read again. Bodies of other types are
  // not waited for here.
  dataStart_ = box.BodyStart();
  nextBox_ = box.End();
  return 0;
}

int FragmentReader::ReadIndex(const Box& box) {
  // Both `ExtendIndexTo` and `FindSample` come past the same "sidx". Appending it twice would make
  // the times run on twice.
  if (box.start < indexedEnd_) return 0;
  BigEndianReader body;
  int result = ReadBody(box, body);
  if (result == 0) result = ParseSegmentIndex(body, box.End(), timescale_, references_);
  if (result == 0) indexedEnd_ = box.End();
  return result;
}

int FragmentReader::ReadFragment(const Box& box) {
  // Samples still queued here lie beyond the box before this "moof". Refusing them keeps the queue
  // to one "moof".
  if (!samples_.empty()) return AVERROR_INVALIDDATA;
  BigEndianReader body;
  if (const int result = ReadBody(box, body); result < 0) return result;

  std::vector<TrackFragment> fragments;
  const FragmentContext context{box.start, box.End(), defaults_, SubsegmentDurationAt(box.start)};
  if (const int result = ParseMovieFragment(body, context, fragments); result < 0) return result;
  const auto timesBefore = std::tuple(nextTime_, decodeTimeShift_, firstCompositionOffset_);
  try {
    for (const TrackFragment& fragment : fragments) {
      if (!trackId_ || fragment.trackId == trackId_) Schedule(fragment);
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out halfway through the samples: the next read takes the fragment in afresh.
    samples_.clear();
    std::tie(nextTime_, decodeTimeShift_, firstCompositionOffset_) = timesBefore;
    throw;
  }
  return 0;
}

void FragmentReader::Schedule(const TrackFragment& fragment) {
  if (fragment.decodeTime) {
    // Unsigned arithmetic, so a negative shift wraps and wraps back. With `nextTime_` 9000 and a
    // first decode time of 90000 the shift stands for -81000, and a later decode time of 93000
    // gives 12000.
    if (!decodeTimeShift_) decodeTimeShift_ = nextTime_ - *fragment.decodeTime;
    nextTime_ = static_cast<int64_t>(*fragment.decodeTime + *decodeTimeShift_);
  }
  for (const SampleEntry& sample : fragment.samples) {
    if (!firstCompositionOffset_) {
      // FFmpeg takes the start of the edit list from every time of the track.
      const auto edit = editStarts_.find(fragment.trackId);
      firstCompositionOffset_ = edit != editStarts_.end() ? edit->second : sample.compositionOffset;
    }
    // Without an edit list the first sample shows exactly at `nextTime_`: at 9000 with offset 200,
    // dts is 8800 and pts 9000. With an edit start of 200 and a first offset of 300, pts is 9100.
    const int64_t dts = av_sat_sub64(nextTime_, *firstCompositionOffset_);
    samples_.push_back({sample, dts, av_sat_add64(dts, sample.compositionOffset)});
    nextTime_ = av_sat_add64(nextTime_, sample.duration);
  }
}

// The binary search needs `references_` in order of position. Ends are exclusive: with entries
// 1000 to 1500 and 1500 to 2200, position 1500 finds the second. Gives 0 where no entry covers the
// position.
uint32_t FragmentReader::SubsegmentDurationAt(uint64_t position) const {
  const auto endsBefore = [position](const SidxReference& entry) { return entry.offset + entry.size <= position; };
  const auto found = std::partition_point(references_.begin(), references_.end(), endsBefore);
  return found != references_.end() && found->offset <= position ? static_cast<uint32_t>(found->duration) : 0;
}

int FragmentReader::SeekToTime(int64_t time) {
  const int64_t timeInSegment = av_sat_sub64(time, timeOffset_);
  if (const int result = ExtendIndexTo(timeInSegment); result < 0) return result;

  // An index may claim an access point where there is none, so the first sample has the last word. Reading may extend
  // the index, hence the copy.
  const std::vector<SidxReference> references = references_;
  for (const SidxReference& reference : references | std::views::reverse) {
    // An entry at time 0 is left to the fallback below, which starts at the head of the segment.
    if (!reference.startsWithSap || reference.time > timeInSegment || reference.time == 0) continue;
    segment_->SeekDownload(reference.offset);
    JumpTo(reference.offset, reference.time);
    int result = SyncToBoxType();
    if (result == 0) result = FindSample();
    // Running into the end of the segment only rules out this entry, and the one before it is
    // tried.
    if (result < 0 && result != AVERROR_EOF) return result;
    if (result == 0 && samples_.front().isKey && samples_.front().pts <= time) return 0;
  }

  JumpTo(segment_->Start(), 0);
  const int result = FindSample();
  if (result < 0 && result != AVERROR_EOF) return result;
  return result == 0 && samples_.front().pts <= time ? 0 : kLandedLate;
}

// Reads index boxes until they cover the time, a "moof" appears or the segment ends; the end is no
// failure. Coverage is exclusive: an entry at 8000 lasting 2000 serves 9999, but 10000 needs the
// next "sidx", sought behind the last subsegment known.
int FragmentReader::ExtendIndexTo(int64_t timeInSegment) {
  uint64_t position = segment_->Start();
  for (Box box;; position = box.End()) {
    if (!references_.empty()) {
      const SidxReference& last = references_.back();
      if (timeInSegment < av_sat_add64(last.time, last.duration)) return 0;
      position = std::max(position, last.offset + last.size);
    }
    int result = ReadHeader(position, box);
    if (result == 0 && box.type == BoxType("sidx")) result = ReadIndex(box);
    if (result < 0) return Required(result, 0);
    // An index stands before the fragments that it describes.
    if (box.type == BoxType("moof")) return 0;
  }
}

int FragmentReader::SyncToBoxType() {
  // Moves on one byte at a time until the four bytes after a size field are a known type. Both
  // positions move together, which keeps the body empty.
  for (;; dataStart_ = ++nextBox_) {
    std::array<uint8_t, kCompactHeaderBytes> header;
    if (const int result = segment_->Await(nextBox_, header.size(), kReadLimit); result < 0) return result;
    segment_->CopyAt(nextBox_, header);
    if (IsKnownBoxType(BigEndianReader(std::span(header).last<4>()).U32())) return 0;
  }
}

}  // namespace drevo::dash
