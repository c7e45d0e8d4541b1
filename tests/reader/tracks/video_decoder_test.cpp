/*
 * Opens short generated clips and checks what the video decoder holder makes of them: frame grid,
 * choice of decoder, output format, pixels, times and marks. OpenTrack demuxes a clip and opens
 * the holder on its stream; Decode turns the packets into decoded frames, and Output turns one of
 * those into a platform frame and returns its description. That frame is kept in the OpenTrack, so
 * a later Output replaces it. Where a test must know which picture it got, it reads the number
 * painted into it. Times count units of 100 ns, so a frame at 25 fps lasts 400'000.
 */
#include "reader/tracks/video_decoder.h"

#include <gtest/gtest.h>

#include "core/frame_time.h"
#include "core/time/timecode.h"
#include "host/host.h"
#include "props/props.h"
#include "support/clip.h"
#include "support/demuxed.h"

namespace drevo::test {
namespace {

struct OpenTrack {
  explicit OpenTrack(const Path& clip, const XMLNodePtr& options = nullptr) : stream(Demux(clip)) {
    RegisterHostClasses();
    EXPECT_EQ(holder->Open(stream.source, stream.index, options, 0), S_OK);
  }

  DecodedFrames Decode() const { return DecodeAll(*holder->GetDecoder(), stream.packets); }

  /// The pointers are valid until the next call.
  FrameInfo Output(MFrameFFM& decoded, FrameMark mark = FrameMark::kNone) {
    FrameInfo info;
    EXPECT_EQ(holder->MakeOutputFrame(decoded, mark, frame), S_OK);
    // The expectation above does not end the test, so without a frame the caller gets a default
    // description instead of a null access here.
    if (frame) frame->GetInfo(&info);
    return info;
  }

  DemuxedStream stream;
  ComPtr<MVideoDecoder> holder = MVideoDecoder::Create();
  ComPtr<IPlatformFrame> frame;
};

int NumberIn(const FrameInfo& uyvy) {
  const VideoFormatDesc& video = uyvy.videoFormat;
  // In UYVY the luma bytes are the odd ones, so the reading starts at byte 1 and steps by 2. YUY2
  // has its luma at byte 0.
  return ReadFrameNumber({uyvy.video + 1, video.width, video.height, video.rowBytes, 2});
}

Path Mpeg2Clip(const std::string& rate, int width = 160) {
  return MakeClip({.name = "a.m2v", .frames = 5, .width = width, .rate = rate});
}

TEST(VideoDecoder, KnowsTheExactFrameGrid) {
  const ComPtr<MVideoDecoder> unopened = MVideoDecoder::Create();
  // Before an open the grid is that of 25 fps. 799'999 is one unit short of frame 2 and stays in
  // frame 1, while FrameIndexToTime(2, false) lands a quarter of a frame past the start of frame
  // 2: 800'000 + 100'000.
  EXPECT_EQ(unopened->GetFrameDuration(), 400'000);
  EXPECT_EQ(unopened->TimeToFrameIndex(799'999), 1);
  EXPECT_EQ(unopened->FrameIndexToTime(2, false), 900'000);
  unopened->OfferFrameRate(50);
  // The first offer holds: 50 fps gives 200'000, and 60 does not replace it.
  unopened->OfferFrameRate(60);
  EXPECT_EQ(unopened->GetFrameDuration(), 200'000);

  const OpenTrack ntsc(Mpeg2Clip("30000/1001"));
  EXPECT_DOUBLE_EQ(ntsc.holder->GetFrameDuration(), 1e7 * 1001 / 30000);
  // Frame 3 starts at 3 * 333'666.67 = 1'001'000. A time 9'000 short of that still counts as frame
  // 3, one 11'000 short as frame 2, so a stamp rounded to whole milliseconds keeps its frame.
  EXPECT_EQ(ntsc.holder->TimeToFrameIndex(1'001'000 - 9'000), 3);
  EXPECT_EQ(ntsc.holder->TimeToFrameIndex(1'001'000 - 11'000), 2);
}

// The thread that reads a source may rewrite its stream's aspect as it reads on, ahead of the track (FFmpeg's raw DV
// demuxer does so with each frame): a picture that states none is described by the stream's as the open found it.
TEST(VideoDecoder, DescribesAPictureByTheAspectThatTheStreamHadAtTheOpen) {
  OpenTrack track(MakeClip({.name = "a.nut", .options = "-c:v ffv1", .frames = 2}));
  // This is the shape of a sample, while the 4:3 expected below is that of the whole picture.
  // Applied to a 4:3 picture of square samples, it would give 16:9.
  track.stream.Stream().sample_aspect_ratio = {4, 3};
  const DecodedFrames frames = track.Decode();
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(frames.front()->Av().sample_aspect_ratio.num, 0);
  const FrameInfo info = track.Output(*frames.front());
  EXPECT_EQ(info.videoFormat.aspectX, 4);
  EXPECT_EQ(info.videoFormat.aspectY, 3);
}

TEST(VideoDecoder, KeepsItsDecoderThroughASizeChangeInTheBitstream) {
  const ScratchDir dir;
  const Path clip = dir.Copy(Mpeg2Clip("25", 160));
  // The second clip numbers its pictures from 0 again, so the joined stream runs from (160, 0) to
  // (320, 4). The bytes are appended to a copy because this changes the file itself.
  AppendBytes(clip, ReadBytes(Mpeg2Clip("25", 320)));
  OpenTrack track(clip);
  const ComPtr<MDecoderBase> decoder = track.holder->GetDecoder();

  std::vector<std::pair<int, int>> seen;
  for (const ComPtr<MPacket>& packet : track.stream.packets) {
    // S_FALSE means that the decoder in place still fits. The test keeps using the pointer taken
    // before the loop, which would be stale after a replacement.
    EXPECT_EQ(track.holder->ChooseDecoderForFormat(packet->Format()), S_FALSE);
    const bool last = packet == track.stream.packets.back();
    for (const auto& decoded : (last ? DecodeAll : Feed)(*decoder, {&packet, 1})) {
      const FrameInfo info = track.Output(*decoded);
      seen.emplace_back(info.videoFormat.width, NumberIn(info));
    }
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::pair(160, 0));
  EXPECT_EQ(seen.back(), std::pair(320, 4));
  EXPECT_EQ(seen.size(), FrameNumbersOf(clip).size());
}

TEST(VideoDecoder, ReplacesADecoderThatNoLongerFits) {
  const OpenTrack track(Mpeg2Clip("25"));
  MVideoDecoder& holder = *track.holder;
  // This value must outlive the decoder that it is set on: the MJPEG decoder chosen below starts
  // its pictures at 2'000'000 and 2'400'000, not at 0 and 400'000.
  holder.GetDecoder()->SetUserValue(2'000'000);
  EXPECT_EQ(holder.ChooseDecoderForStream(track.stream.source, 0), S_FALSE);

  EXPECT_EQ(holder.ChooseDecoderForFormat({.mediaType = MediaType::kVideo, .codecName = "?!?!"}), kErrNoDecoder);
  // After the failed choice the stream can be claimed by someone else, so the holder no longer
  // occupies it. The claim is given back at once.
  ASSERT_TRUE(track.stream.source->ClaimStream(track.stream.Stream()));
  track.stream.source->ReleaseStream(track.stream.Stream());

  const DemuxedStream other = Demux(MakeClip({.options = "-c:v mjpeg -pix_fmt yuvj420p", .frames = 2}));
  EXPECT_EQ(holder.ChooseDecoderForFormat(other.packets[0]->Format()), S_OK);
  EXPECT_EQ(holder.ChooseDecoderForFormat(other.packets[1]->Format()), S_FALSE);
  EXPECT_EQ(StartsOf(DecodeAll(*holder.GetDecoder(), other.packets)), (std::vector<Time>{2'000'000, 2'400'000}));
}

TEST(VideoDecoder, DescribesTheOutputFrame) {
  const auto clip = [](int width, int height, const std::string& options) {
    return MakeClip({.options = options, .frames = 1, .width = width, .height = height});
  };
  // The field order asked for here does not always reach the description: at 1920x1080 the format
  // expected is top field first, at 720x576 it stays bottom field first. Row bytes are twice the
  // width for the 4:2:2 formats and four times for RGB32, as in 160 * 4 = 640.
  const std::string bottomFirst = "-c:v mpeg2video -flags +ildct -top 0 ";
  const std::pair<Path, VideoFormatDesc> cases[] = {
      {clip(1920, 1080, "-c:v mpeg2video -color_primaries bt709"),
       {eMVF_HD1080_25p, kFourccHDYC, 1920, 1080, 3840, kScanProgressive, 16, 9, 0, 25}},
      {clip(1920, 1080, bottomFirst), {eMVF_HD1080_50i, kFourccUYVY, 1920, 1080, 3840, kScanTopFirst, 16, 9, 0, 25}},
      {clip(720, 576, bottomFirst + "-aspect 16:9"),
       {eMVF_PAL_16x9, kFourccUYVY, 720, 576, 1440, kScanBottomFirst, 16, 9, 0, 25}},
      {clip(1440, 1080, "-c:v dvvideo -pix_fmt yuv422p -vf setfield=bff -aspect 16:9"),
       {eMVF_Custom, kFourccYUY2, 1440, 1080, 2880, kScanBottomFirst, 16, 9, 0, 25}},
      {clip(160, 120, "-c:v png -pix_fmt rgb24 -flags +ildct"),
       {eMVF_Custom, kFourccRGB32, 160, -120, 640, kScanTopFirst, 4, 3, 0, 25}},
  };
  for (const auto& [file, expected] : cases) {
    OpenTrack track(file);
    const FrameInfo info = track.Output(*track.Decode().at(0));
    EXPECT_EQ(info.videoFormat, expected) << file;
    // The height may be negative, as for RGB32, so its sign is dropped before the size is worked
    // out.
    EXPECT_GE(info.videoBytes, static_cast<uint32_t>(expected.rowBytes * std::abs(expected.height)));
  }
}

TEST(VideoDecoder, DeliversAPictureInTheFrameThatItWasDecodedIntoAndNoOtherWithIt) {
  const XMLNodePtr options = CreateNode(u"options");
  Set(options, u"decoder.kvdv", true);
  OpenTrack track(MakeClip({.name = "pal.dv", .frames = 1, .width = 720, .height = 576}), options);
  MDecoderBase& decoder = *track.holder->GetDecoder();
  ComPtr<MFrameFFM> decoded;
  ASSERT_EQ(decoder.Decode(track.stream.packets.at(0), decoded), S_OK);
  const uint8_t* const decodedAt = decoded->Av().data[0];
  const FrameInfo first = track.Output(*decoded);
  EXPECT_EQ(first.video, decodedAt) << "copied";
  const VideoFormatDesc& yuy2 = first.videoFormat;
  EXPECT_EQ(ReadFrameNumber({first.video, yuy2.width, yuy2.height, yuy2.rowBytes, 2}), 0);
  const Bytes picture(first.video, first.video + first.videoBytes);
  // Holding the first frame keeps its memory from being reused, so a different pointer below does
  // prove a different frame.
  const ComPtr<IPlatformFrame> delivered = track.frame;
  // Overwrites the delivered picture as a host may. The decoder repeats its last picture for the
  // damaged packet, and must not take it from this memory; the copy above is what the repeat is
  // compared with.
  std::fill_n(first.video, first.videoBytes, 0);

  // The picture before, as it was decoded, and not where it went.
  const ComPtr<MPacket> damaged = MPacket::Create(1000);
  std::fill_n(damaged->Av().data, 1000, 0);
  damaged->sequence = 1;
  ASSERT_EQ(decoder.Decode(damaged, decoded), S_OK);
  const FrameInfo repeat = track.Output(*decoded);
  EXPECT_NE(track.frame.Get(), delivered.Get());
  EXPECT_TRUE(Bytes(repeat.video, repeat.video + repeat.videoBytes) == picture);
}

TEST(VideoDecoder, AppliesThePictureOptions) {
  const auto firstPixel = [](const Path& clip, std::u16string_view option) {
    const XMLNodePtr options = CreateNode(u"options");
    Set(options, option, true);
    OpenTrack track(clip, options);
    const FrameInfo info = track.Output(*track.Decode().at(0));
    return Bytes(info.video, info.video + 4);
  };
  const auto white = [](const std::string& options) {
    return MakeWithFfmpeg("a.mov", "-f lavfi -i color=white@0.5:s=32x32,format=rgba -frames 1 " + options);
  };
  const Path jpeg = white("-c:v mjpeg -pix_fmt yuvj420p");
  EXPECT_EQ(firstPixel(jpeg, u"none")[1], 255);
  // Byte 1 is the luma of the first pixel. Full-range white of 255 becomes 16 + 219 = 235 in video
  // range.
  EXPECT_EQ(firstPixel(jpeg, u"yuv.convert_jpeg_range")[1], 235);
  EXPECT_NEAR(firstPixel(jpeg, u"yuvj.sws_scale")[1], 235, 1);
  // Half-transparent white keeps its colour at 255 beside an alpha of 127; premultiplied, the
  // colour bytes would be 127 too.
  EXPECT_EQ(firstPixel(white("-c:v png"), u"none"), (Bytes{255, 255, 255, 127})) << "PNG video is not premultiplied";
  EXPECT_EQ(firstPixel(white("-c:v tiff"), u"none"), (Bytes{255, 255, 255, 127}));
}

TEST(VideoDecoder, StampsTimesTimecodeAndMarks) {
  struct Case {
    const char* rate;
    StartTimecode start;
    Time time;
    std::u16string_view label;
    int32_t index;
    uint32_t origin;
  };
  // The label adds the start to the frame's index, and the index leaves the start out. 900'000
  // frames at 25 fps are 10 hours. Frame 1799 + 1 is labelled 00:01:00;02, since drop-frame
  // counting skips two labels there. At 50 fps, 50 + 3 frames are one second and three frames, and
  // the label counts pairs: 01.
  const Case cases[] = {
      {"25", {}, kSecond, u"00:00:01:00", 25, 0},
      {"25", {900'000}, kSecond, u"10:00:01:00", 25, kTimecodeFromSource},
      {"30000/1001", {1799, true, true}, 333'667, u"00:01:00;02", 1, kTimecodeFromOption},
      {"50", {50}, 600'000, u"00:00:01:01", 3, kTimecodeFromSource},
  };
  EXPECT_EQ(GetFrameTime(nullptr), FrameTimeRecord{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    OpenTrack track(Mpeg2Clip(c.rate));
    track.holder->SetStartTimecode(c.start);
    const ComPtr<MFrameFFM> decoded = track.Decode().at(0);
    // Replacing the stamp lets the first picture of a clip stand at whatever time the case needs.
    decoded->Av().pts = c.time;

    const FrameTimeRecord time = track.Output(*decoded, FrameMark::kDiscontinuity).time;
    EXPECT_EQ(GetFrameTime(track.frame.Get()), time);
    EXPECT_EQ(time.start, c.time);
    // A frame of 30000/1001 fps lasts 333'666.67 units, so whole-number times can miss it by a
    // fraction.
    EXPECT_NEAR(time.stop - time.start, track.holder->GetFrameDuration(), 1);
    EXPECT_EQ(FormatTimecodeText(time.timecode), c.label);
    EXPECT_EQ(time.timecode.frameIndex, c.index);
    EXPECT_EQ(time.timecode.flags & (kTimecodeFromSource | kTimecodeFromOption), c.origin);
    constexpr uint32_t kIntra = AV_PICTURE_TYPE_I << kFramePictureTypeShift;
    EXPECT_EQ(time.flags, kFrameDiscontinuity | kIntra);
    // The same picture is output again: the discontinuity of the call before must not stick to it.
    EXPECT_EQ(track.Output(*decoded, FrameMark::kLast).time.flags, kFrameLast | kIntra);
  }
}

}  // namespace
}  // namespace drevo::test
