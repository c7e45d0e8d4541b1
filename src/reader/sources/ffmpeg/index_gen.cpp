/*
 * Learns from the packets that are read where key frames lie in the file, and answers a time with
 * a byte to seek to. The packets of a run extend one segment of a map ordered by first byte, and
 * segments that come to meet are merged. A lookup takes a key frame from a segment that was read,
 * or interpolates across a gap. The place of the last packet is kept between calls, so `StartRun`
 * must come between a seek and the next packet.
 */
#include "reader/sources/ffmpeg/index_gen.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace drevo {

void MIndexGen::MSegment::AddPacket(const MPacket& packet, const Entry& entry) {
  const int64_t end = packet.Av().pos + packet.Av().size;
  const bool reachesFurther = end > endByte;
  endByte = std::max(endByte, end);

  const Time time = packet.PresentationTime();
  // One that shows at a time of its own, after the pictures that follow it, which its decoding time does not tell.
  lacksKeyFrame = lacksKeyFrame || (packet.IsKeyFrame() && packet.Av().pts == AV_NOPTS_VALUE);
  if (time == kNoTime) return;
  if (firstTime == kNoTime) firstTime = time;
  // The end time is that of the packet that ends furthest in the file, so reading an earlier part
  // again leaves it alone.
  if (reachesFurther || lastTime == kNoTime) {
    lastTime = av_sat_add64(time, TimestampTo100ns(packet.Av().duration, packet.Format().timeBase));
  }
  if (packet.IsKeyFrame()) keyFrames.try_emplace(time, entry);
}

void MIndexGen::MSegment::Merge(MSegment& next) {
  endByte = std::max(endByte, next.endByte);
  lastTime = std::max(lastTime, next.lastTime);
  // `merge` moves over only the times that are absent here, so a key frame known to both keeps
  // this segment's entry.
  keyFrames.merge(next.keyFrames);
  lacksKeyFrame = lacksKeyFrame || next.lacksKeyFrame;
}

std::optional<int64_t> MIndexGen::MSegment::PositionAt(Time time, bool fromTheirPlace) const {
  const auto later = keyFrames.upper_bound(time);
  if (later == keyFrames.begin()) return std::nullopt;
  return std::prev(later)->second.Place(fromTheirPlace);
}

int64_t MIndexGen::MSegment::LastPosition(bool fromTheirPlace) const {
  return keyFrames.empty() ? firstByte : keyFrames.rbegin()->second.Place(fromTheirPlace);
}

void MIndexGen::AddPacket(const MPacket& packet) {
  const int64_t position = packet.Av().pos;
  if (position < 0) {
    // A key frame that begins in a container packet together with another picture has no place of its own.
    if (current_ && packet.IsKeyFrame()) (*current_)->second.lacksKeyFrame = true;
    return;
  }
  duration_ = std::max(duration_, packet.PresentationTime());
  if (!current_) current_ = FindOrOpenSegment(position);

  // Pictures that begin in one container packet share its place, and a seek there would take the later for torn too.
  const bool sharesPlace = position == lastPosition_;
  // Places 100, 300, 300 leave 100 as the place before both later packets, since a repeated place
  // changes neither value.
  if (!lastPosition_ || position > *lastPosition_) {
    positionBefore_ = std::exchange(lastPosition_, position);
  } else if (position < *lastPosition_) {
    positionBefore_.reset();
  }
  MSegment& segment = (*current_)->second;
  const int64_t before = position == lastPosition_ ? positionBefore_.value_or(position) : position;
  segment.AddPacket(packet, {position, before, !sharesPlace && packet.Av().pts != AV_NOPTS_VALUE});
  // The grown segment may now reach those behind it, which it takes in, touching ones included.
  // Erasing them from the map leaves `current_` valid.
  for (auto next = std::next(*current_); next != segments_.end() && next->first <= segment.endByte;) {
    segment.Merge(next->second);
    next = segments_.erase(next);
  }
}

MIndexGen::Segments::iterator MIndexGen::FindOrOpenSegment(int64_t position) {
  const auto later = segments_.upper_bound(position);
  if (later != segments_.begin() && position <= std::prev(later)->second.endByte) return std::prev(later);
  return segments_.emplace_hint(later, position, MSegment{.firstByte = position, .endByte = position});
}

MIndexGen::Position MIndexGen::FindPosition(Time time, Time tolerance) const {
  const MSegment* before = nullptr;
  for (const auto& [firstByte, segment] : segments_) {
    if (segment.firstTime == kNoTime) continue;
    if (time >= segment.firstTime && time > segment.lastTime) {
      before = &segment;
      continue;
    }
    if (const std::optional<int64_t> keyFrame = segment.PositionAt(time, keyFramesFromTheirPlace_)) {
      return {*keyFrame, false, time <= segment.lastTime && !segment.lacksKeyFrame};
    }
    // The time lies in the gap before this segment, or inside it but ahead of its first key frame.
    // The latter is moved back to the segment's start, so that the guess falls in the gap.
    return {Interpolate(before, &segment, std::min(time, segment.firstTime), tolerance), true};
  }
  return {Interpolate(before, nullptr, time, tolerance), true};
}

int64_t MIndexGen::Interpolate(const MSegment* before, const MSegment* after, Time time, Time tolerance) const {
  const int64_t fromByte = before ? before->endByte : 0;
  const int64_t toByte = after ? after->firstByte : fileSize_;
  const auto fromTime = static_cast<double>(before ? before->lastTime : 0);
  const auto toTime = static_cast<double>(after ? after->firstTime : duration_);

  // From byte 1000 at time 10 to byte 5000 at time 20, a time of 16 with a tolerance of 1 is 5
  // into the gap, half of it, and gives byte 3000.
  const double intoGap = static_cast<double>(time) - fromTime - static_cast<double>(tolerance);
  if (intoGap < 0) return before ? before->LastPosition(keyFramesFromTheirPlace_) : 0;
  const double fraction = toTime > fromTime ? std::min(intoGap / (toTime - fromTime), 1.0) : 1;
  return std::max<int64_t>(fromByte + std::llround(static_cast<double>(toByte - fromByte) * fraction), 0);
}

bool MIndexGen::IsKeyFramePlace(int64_t position) const {
  if (!keyFramesFromTheirPlace_) return false;
  const auto holder = segments_.upper_bound(position);
  if (holder == segments_.begin()) return false;
  // Key frames are ordered by time and not by place, so the segment's are searched one by one.
  return std::ranges::any_of(std::prev(holder)->second.keyFrames, [&](const auto& keyFrame) {
    return keyFrame.second.ownsPlace && keyFrame.second.own == position;
  });
}

}  // namespace drevo
