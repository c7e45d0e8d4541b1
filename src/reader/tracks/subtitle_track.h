// Reading a subtitle track: its packets are decoded as the frames come near them.
#pragma once

#include "captions/subtitles/subtitle_schedule.h"
#include "reader/tracks/subtitle_decoder.h"
#include "reader/tracks/track.h"

namespace drevo {

/// For one thread at a time. It never waits for a packet.
class SubtitleTrack : public Track<MSubtitleDecoder> {
 public:
  explicit SubtitleTrack(Track opened) : Track(std::move(opened)) {}

  /// The splitter has been repositioned.
  void Restart() { schedule_ = {}; }
  /// See SubtitleSchedule.
  void ApplyToFrame(IPlatformFrame& frame, Time start, Time stop, bool skipped);

 private:
  /// Null when none is queued.
  ComPtr<MPacket> TakePacket() const;
  void Decode(const ComPtr<MPacket>& packet, IPlatformFrame& frame);

  SubtitleSchedule schedule_;
};

}  // namespace drevo
