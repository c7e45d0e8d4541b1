/*
 * Works out each output frame's span on the source's stamps, has the splitter wait for the side
 * streams up to its end, then attaches captions, applies subtitles and converts captions last.
 */
#include "reader/tracks/caption_assembler.h"

#include "core/frame_time.h"

namespace drevo {

void CaptionAssembler::Restart(TrackSet& tracks) {
  next_.reset();
  for (SubtitleTrack& track : tracks.subtitles) track.Restart();
}

void CaptionAssembler::Assemble(TrackSet& tracks, std::span<const ComPtr<IPlatformFrame>> pictures, CEvent& abort) {
  IPlatformFrame& frame = *pictures.front();
  const FrameTimeRecord record = GetFrameTime(&frame);
  // After Restart next_ is empty and equals no start, so the first frame counts as a jump.
  const bool jumped = std::exchange(next_, record.stop) != record.start;

  // The other streams bear the source's stamps, which the picture's place on the time line may have left behind.
  const Time start = tracks.video.empty() ? record.start : tracks.video.front().LastStamp();
  const Time stop = start + (record.stop - record.start);
  MActiveSplitter& splitter = *tracks.splitters.front();
  splitter.AwaitSideStreams(stop, abort);

  for (size_t i = 0; const VideoTrack& track : tracks.video) {
    splitter.Captions().AttachCaptions(*pictures[i], {track.stream, track.LastStamp(), jumped, i == 0});
    ++i;
  }
  for (SubtitleTrack& track : tracks.subtitles) track.ApplyToFrame(frame, start, stop, jumped);

  ++counter_;
  // Without video tracks this range is empty, and the source's one frame gets no conversion.
  for (const ComPtr<IPlatformFrame>& picture : pictures.first(tracks.video.size()))
    MakeC708FromC608(*picture, counter_);
}

}  // namespace drevo
