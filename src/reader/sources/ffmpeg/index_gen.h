// A seek index that grows in memory while a source is read, for containers that have none.
#pragma once

#include <map>
#include <optional>

#include "media/ffmpeg/packet.h"

namespace drevo {

/// Knows the times and key frames of the byte ranges that were read, and interpolates between them. It assumes that
/// byte order is time order. Not thread-safe.
class MIndexGen {
 public:
  struct Position {
    int64_t position = 0;
    bool estimated = false;  ///< Otherwise the picture before a key frame starts there, or the key frame itself.
    /// That key frame is the last one at or before the time: all between were read, and each with its time.
    bool last = false;

    bool operator==(const Position&) const = default;
  };

  /// `keyFramesFromTheirPlace`: the input reads a stamped key frame whole from a seek to its own place, also where
  /// that place holds the tail of the picture before it (`DemuxerInput::IsDamagedBySeek`), or where each picture opens
  /// the container packet that it begins in, so that a seek need not read the picture before it too.
  MIndexGen(int64_t fileSize, Time duration, bool keyFramesFromTheirPlace = false)
      : fileSize_(fileSize), duration_(duration), keyFramesFromTheirPlace_(keyFramesFromTheirPlace) {}

  /// The input has moved: the next packet does not follow the last one.
  void StartRun() {
    current_.reset();
    lastPosition_ = positionBefore_ = std::nullopt;
  }
  /// Takes the video packets in read order. One without a byte position is left out, but for the gap that it leaves.
  void AddPacket(const MPacket& packet);
  void SetDuration(Time duration) { duration_ = duration; }
  /// A seek to a key frame's own place met something else first: from now on each key frame is found by the picture
  /// before it, whatever was read before or after.
  void FindKeyFramesByThePictureBefore() { keyFramesFromTheirPlace_ = false; }
  /// Whether a seek to `position` goes to a key frame's own place, where it is to meet that key frame first.
  bool IsKeyFramePlace(int64_t position) const;

  /// Where a seek by bytes lands to read the last key frame at or before `time` whole, if that range was read: a seek
  /// by bytes may land inside a picture, so the input takes the first picture it meets for a torn one, and the place
  /// is that of the picture stored before the key frame where one was read, unless the key frame is read whole from
  /// its own. Otherwise about `tolerance` before `time`, so that a key frame comes in between.
  Position FindPosition(Time time, Time tolerance) const;
  /// Whether the last key frame at or before `time` is known for certain.
  bool KnowsEntry(Time time) const { return FindPosition(time, 0).last; }

  size_t SegmentCount() const { return segments_.size(); }

 private:
  /// Where a seek lands to read a key frame whole: its own place where the input reads it whole from there, and
  /// otherwise that of the picture stored before it, which the seek may tear.
  struct Entry {
    int64_t Place(bool fromTheirPlace) const { return fromTheirPlace && ownsPlace ? own : before; }

    int64_t own = 0;
    int64_t before = 0;
    /// Whether the key frame may be read from its own place: it shares that place with no picture before it.
    bool ownsPlace = false;
  };

  /// A range of bytes that was read without a gap.
  struct MSegment {
    void AddPacket(const MPacket& packet, const Entry& entry);
    void Merge(MSegment& next);
    /// Of the last key frame at or before `time`.
    std::optional<int64_t> PositionAt(Time time, bool fromTheirPlace) const;
    int64_t LastPosition(bool fromTheirPlace) const;

    int64_t firstByte = 0;
    int64_t endByte = 0;
    Time firstTime = kNoTime;
    Time lastTime = kNoTime;
    std::map<Time, Entry> keyFrames;
    /// A key frame without a presentation time or a place was read, which `keyFrames` leaves out or files by its
    /// decoding time.
    bool lacksKeyFrame = false;
  };
  /// By their first byte. They never touch.
  using Segments = std::map<int64_t, MSegment>;

  Segments::iterator FindOrOpenSegment(int64_t position);
  int64_t Interpolate(const MSegment* before, const MSegment* after, Time time, Time tolerance) const;

  Segments segments_;
  std::optional<Segments::iterator> current_;
  /// Of the packets of this run: the last one, and the last one that lies before it.
  std::optional<int64_t> lastPosition_, positionBefore_;
  const int64_t fileSize_;
  Time duration_;
  bool keyFramesFromTheirPlace_;
};

}  // namespace drevo
