// Turns the fragmented ISO-BMFF segments of one stream into packets, box by box, while they arrive.
#pragma once

#include <deque>

#include "dash/bmff/box.h"
#include "dash/bmff/fragment_boxes.h"
#include "dash/download/readable.h"
#include "media/ffmpeg/api.h"

namespace drevo::dash {

/// Times are in the track's timescale. The first sample ever met is shown at the start time of its segment, and all
/// others keep their distance to it; where the initialization segment gives the track an edit list, the first sample
/// shows as far after that start as its composition offset lies after the list's start, as FFmpeg places it.
///
/// Results are 0 or negative: AVERROR_EOF at the end of the segment, AVERROR_INVALIDDATA or kErrMisplacedRun for bad
/// boxes, and the failures of `IDASHReadable::Await`. A call that fails loses nothing, so it may be repeated.
class FragmentReader {
 public:
  /// `SeekToTime` stands at the start of a segment that begins after the time, or is empty.
  static constexpr int kLandedLate = 1;

  /// With a `trackId`, the samples of other tracks are passed over.
  explicit FragmentReader(int timescale, std::optional<uint32_t> trackId = {})
      : timescale_(timescale), trackId_(trackId) {}

  /// Goes to the start of a segment, which must outlive its use. `timeOffset` is its start by the manifest.
  void Enter(IDASHReadable& segment, int64_t timeOffset);
  /// Goes on with another download of the same segment, whose index stays known.
  void Rebind(IDASHReadable& segment) { segment_ = &segment; }

  /// Reads boxes up to the next sample, and leaves that unread. In an initialization segment this takes the defaults.
  int FindSample();
  int ReadFragmentPacket(AVPacket& packet);

  /// Goes to the last subsegment of the segment's index that begins with a key frame at or before `time`, or else to
  /// the start of the segment.
  int SeekToTime(int64_t time);

 private:
  struct TimedSample : SampleEntry {
    int64_t dts = 0;
    int64_t pts = 0;
  };

  struct Box : BoxHeader {
    uint64_t start = 0;

    uint64_t BodyStart() const { return start + headerBytes; }
    uint64_t End() const { return start + size; }
  };

  void JumpTo(uint64_t position, int64_t timeInSegment);
  int ReadHeader(uint64_t position, Box& box);
  int ReadBody(const Box& box, BigEndianReader& body);
  int TakeIn(const Box& box);
  int ReadIndex(const Box& box);
  int ReadFragment(const Box& box);
  void Schedule(const TrackFragment& fragment);
  uint32_t SubsegmentDurationAt(uint64_t position) const;
  int ExtendIndexTo(int64_t timeInSegment);
  int SyncToBoxType();

  const int timescale_;
  const std::optional<uint32_t> trackId_;

  // Of the stream.
  TrackDefaults defaults_;
  EditStarts editStarts_;
  std::optional<uint64_t> decodeTimeShift_;
  std::optional<int64_t> firstCompositionOffset_;

  // Of the segment.
  IDASHReadable* segment_ = nullptr;
  int64_t timeOffset_ = 0;
  std::vector<SidxReference> references_;
  /// A "sidx" before this position is in `references_` already.
  uint64_t indexedEnd_ = 0;

  // Of the place in it.
  uint64_t nextBox_ = 0;
  /// The body of the box that was read last lies from here to `nextBox_`.
  uint64_t dataStart_ = 0;
  int64_t nextTime_ = 0;
  /// Those of the last "moof" that have not been read.
  std::deque<TimedSample> samples_;

  std::vector<uint8_t> body_;
};

}  // namespace drevo::dash
