// Reading a video track to a position, on pictures that the decoder reorders.

#include "reader/tracks/video_track.h"

#include <gtest/gtest.h>

#include "host/host.h"
#include "props/props.h"
#include "reader/sources/context_factory.h"
#include "reader/tracks/track_opener.h"
#include "support/clip.h"
#include "support/frame_probe.h"

namespace drevo::test {
namespace {

struct OpenedTracks {
  explicit OpenedTracks(const Path& clip) {
    RegisterHostClasses();
    ComPtr<MContextBase> context;
    OpenAbort abort;
    EXPECT_EQ(CreateContext(clip.u16string(), options, abort, context), S_OK);
    EXPECT_EQ(OpenTracks(std::move(context), options, *tracks, abort), S_OK);
    EXPECT_EQ(tracks->splitters.front()->StartAndPrefill(), S_OK);
  }

  /// Seeks to the start for `target`, as a move of the frame assembler does, and lands.
  void SeekFor(Time target) {
    tracks->splitters.front()->Reposition(0, true);
    Video().Restart(target, target);
    EXPECT_EQ(Video().Land(target, abort), S_OK);
  }

  VideoTrack& Video() { return tracks->video.front(); }
  Time Frames(int count) const { return tracks->Grid(options).Frames(count); }

  const XMLNodePtr options = CreateNode(u"m-props");
  const ComPtr<TrackSet> tracks = MakeCounted<TrackSet>();
  CEvent abort{CEvent::kManualReset};
};

// On its way to a later position the decoder leaves out the B pictures, which the pictures before that position need:
// a walk that is broken off after its landing must not read on from there, or the picture in hand would show over
// the places of those left out.
TEST(VideoTrack, APositionBeforeTheOneLandedForIsReachedByASeek) {
  OpenedTracks opened(MakeClip({.name = "mpeg2.ts", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = 40}));
  ASSERT_FALSE(opened.tracks->video.empty());
  VideoTrack& track = opened.Video();
  ComPtr<IPlatformFrame> frame;
  // The first picture sets the origin of the time line.
  opened.SeekFor(0);
  ASSERT_EQ(track.DecodeFrameAt(0, opened.abort, frame), S_OK);

  opened.SeekFor(opened.Frames(31));
  const Time held = track.HeldStart().value_or(-1);
  ASSERT_LT(held, opened.Frames(31));
  if (!track.ContinuesAt(held)) opened.SeekFor(held);
  ASSERT_EQ(track.DecodeFrameAt(held, opened.abort, frame), S_OK);
  const FrameInfo info = InfoOf(*frame);
  EXPECT_EQ(PaintedNumber(frame.Get()), opened.tracks->Grid(opened.options).TimeToFrameIndex(held));
  EXPECT_EQ(info.time.start, held);
  EXPECT_EQ(info.time.stop, held + opened.Frames(1));
}

}  // namespace
}  // namespace drevo::test
