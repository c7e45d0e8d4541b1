// The engine's promise, over the containers and codecs that are known to make it hard: no wrong frame, anywhere.

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <span>

#include "reader/engine/engine_fixture.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace drevo::test {
namespace {

// Checks that the engine delivers exactly the picture asked for, for every clip in kCases. The
// fixture makes a clip of kFrames pictures and, where the case names a pixel format, has ffmpeg
// decode it into a reference. The test then reads the clip in order, shuffled and backwards
// through separate OpenEngine readers. Shows checks the number painted in the picture against the
// recorded index, and ExpectPicture compares the pixels with the reference.
constexpr int kFrames = 62;
constexpr int kWidth = 96;
constexpr int kHeight = 64;

struct Case {
  // Serves as the clip's file name and, with dots replaced, as the test's name, so it must be
  // unique in the table.
  const char* name;
  const char* options;
  const char* rate = "25";
  /// Null where the output's luma is not the source's own.
  const char* pixelFormat = "yuv420p";
  /// For a source that does not know its length.
  const char16_t* outPoint = u"";
};

#define OPEN_GOP_H264 "-c:v libx264 -x264-params open-gop=1:keyint=16:min-keyint=16:scenecut=0:bframes=3:b-adapt=0"
// The huge scene change threshold keeps the encoder from adding key frames of its own, so groups
// keep their length of 12. Both option sets are macros so that they join the neighbouring string
// literals.
#define LONG_GOP_MPEG2 "-c:v mpeg2video -g 12 -bf 2 -sc_threshold 1000000000"

constexpr Case kCases[] = {
    {"h264_closed.mp4", "-c:v libx264 -g 25 -c:a aac"},
    {"h264_open.mp4", OPEN_GOP_H264 " -c:a aac", "30000/1001"},
    {"h264_open.ts", OPEN_GOP_H264 " -c:a aac", "50"},
    {"h264_interlaced.ts", "-c:v libx264 -g 15 -flags +ildct+ilme -c:a mp2", "30000/1001"},
    {"h264_film.mkv", "-c:v libx264 -g 24 -c:a aac", "24000/1001"},
    {"hevc_open.mp4", "-c:v libx265 -x265-params open-gop=1:keyint=16:b-adapt=0:log-level=none -an"},
    {"mpeg2.mov", LONG_GOP_MPEG2 " -c:a pcm_s16le"},
    {"mpeg2.ts", LONG_GOP_MPEG2 " -c:a mp2", "30000/1001"},
    {"clock_wraps.ts", LONG_GOP_MPEG2 " -c:a mp2 -output_ts_offset 95441"},
    {"unstamped.h264", "-g 20 -an", "25", "yuv420p", u" out=60"},
    {"mpeg2.mpg", LONG_GOP_MPEG2 " -c:a mp2 -f vob"},
    {"mpeg2_422.mxf", LONG_GOP_MPEG2 " -pix_fmt yuv422p -c:a pcm_s16le", "25", "yuv422p"},
    {"h264_coding_order.mxf", "-c:v libx264 -g 16 -c:a pcm_s16le"},
    {"mpeg4.avi", "-c:v mpeg4 -g 12 -bf 2 -c:a pcm_s16le"},
    {"mpeg4.mp4", "-c:v mpeg4 -g 12 -bf 2 -an", "50"},
    {"vp9.webm", "-c:v libvpx-vp9 -g 20 -cpu-used 8 -c:a libopus", "30000/1001"},
    {"h264.flv", "-c:v libx264 -g 20 -c:a aac"},
    {"prores.mov", "-c:v prores_ks -c:a pcm_s24le", "30000/1001", nullptr},
    {"mjpeg.avi", "-c:v mjpeg -pix_fmt yuvj422p -an", "50", "yuvj422p"},
};

class FrameExact : public testing::TestWithParam<Case> {
 protected:
  /// The record must agree with the picture.
  static testing::AssertionResult Shows(const Delivery& delivery, int index) {
    const int recorded = delivery.Record().timecode.frameIndex;
    // S_OK is required as well, so a last frame repeated with S_FALSE does not pass even when its
    // number fits.
    if (delivery.result == S_OK && delivery.Number() == index && recorded == index) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "wanted " << index << ", got picture " << delivery.Number() << " with index "
                                       << recorded << " and result " << std::hex << delivery.result;
  }

  /// Bit for bit what a straight decode gives, which a picture with the right number but missing references is not.
  /// A 4:2:2 source loses nothing on its way to the packed picture, so there every byte counts.
  void ExpectPicture(const Delivery& delivery, int index) const {
    // A missing frame is passed over here because callers run Shows first, which reports it.
    if (reference_.empty() || !delivery.frame) return;
    // The reference holds the pictures back to back. In yuv420p one takes 96 * 64 * 3 / 2 = 9216
    // bytes, so frame 2 starts at byte 18432.
    const size_t pictureBytes = reference_.size() / kFrames;
    const auto planar = std::span(reference_).subspan(index * pictureBytes, pictureBytes);
    if (IsPlanar422()) return ExpectPacked(*delivery.frame, planar, index);
    const Bytes luma = LumaOf(*delivery.frame);
    // Stops before the comparison if the size is off. Only the first 6144 bytes of the planar
    // picture are compared, which are its luma plane.
    ASSERT_EQ(luma.size(), size_t{kWidth * kHeight});
    EXPECT_TRUE(std::equal(luma.begin(), luma.end(), planar.begin())) << "luma of frame " << index;
  }

  static bool IsPlanar422() {
    // A string_view must not be built from a null pointer, so a case without a pixel format
    // becomes an empty name.
    const std::string_view format = GetParam().pixelFormat ? GetParam().pixelFormat : "";
    return format == "yuv422p" || format == "yuvj422p";
  }

  /// Interleaves the planes of ffmpeg's decode in the order of the delivered layout.
  static void ExpectPacked(IPlatformFrame& frame, std::span<const uint8_t> planar, int index) {
    constexpr int kChromaWidth = kWidth / 2;
    const FrameInfo info = InfoOf(frame);
    // UYVY and HDYC share the byte order U Y V Y, while YUY2 has Y U Y V.
    const bool chromaFirst = info.videoFormat.fourcc == kFourccUYVY || info.videoFormat.fourcc == kFourccHDYC;
    ASSERT_TRUE(chromaFirst || info.videoFormat.fourcc == kFourccYUY2) << "layout " << info.videoFormat.fourcc;
    ASSERT_EQ(info.videoFormat.width, kWidth);
    ASSERT_EQ(std::abs(info.videoFormat.height), kHeight);
    const uint8_t* luma = planar.data();
    // The planes follow each other without padding: luma takes 6144 bytes, blue starts at 6144 and
    // red at 6144 + 48 * 64 = 9216.
    const uint8_t* blue = luma + kWidth * kHeight;
    const uint8_t* red = blue + kChromaWidth * kHeight;
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      // Steps by the delivered rowBytes, since a row may take more than the 192 bytes its pixels
      // need.
      const uint8_t* row = info.video + static_cast<ptrdiff_t>(y) * info.videoFormat.rowBytes;
      for (int x = 0; x < kChromaWidth; ++x) {
        // x counts pixel pairs, which share one blue and one red sample. For y = 1 and x = 5 the
        // luma is at 106 and 107, the chroma at 53 in each plane, and the packed pair at bytes 20
        // to 23 of the row.
        const uint8_t* pair = luma + y * kWidth + 2 * x;
        const uint8_t u = blue[y * kChromaWidth + x], v = red[y * kChromaWidth + x];
        const std::array<uint8_t, 4> expected =
            chromaFirst ? std::array{u, pair[0], v, pair[1]} : std::array{pair[0], u, pair[1], v};
        // Counting gives one failure per frame instead of up to 3072.
        wrong += !std::equal(expected.begin(), expected.end(), row + 4 * x);
      }
    }
    EXPECT_EQ(wrong, 0) << "pixel pairs that differ in frame " << index;
  }

  static std::vector<int> Shuffled() {
    std::vector<int> indexes(kFrames);
    std::iota(indexes.begin(), indexes.end(), 0);
    // The fixed seed repeats the same order on every run with the same standard library, so a
    // failure can be reproduced.
    std::ranges::shuffle(indexes, std::mt19937(7));
    return indexes;
  }

  const Path clip_ = MakeClip({.name = GetParam().name,
                               .options = GetParam().options,
                               .frames = kFrames,
                               .width = kWidth,
                               .height = kHeight,
                               .rate = GetParam().rate,
                               .audioChannels = 2});
  // Decodes clip_, so it must stay declared after it.
  const Bytes reference_ = GetParam().pixelFormat ? DecodeVideoWithFfmpeg(clip_, GetParam().pixelFormat) : Bytes();
  static constexpr auto kOptions = u"mxf.force_ffmpeg=true";
};

TEST_P(FrameExact, InAnyOrderAndEitherDirection) {
  // With threads, a decoder holds many pictures back; without, the last packet may give the last picture at once.
  for (const int cores : {1, 8}) {
    SCOPED_TRACE("in order");
    av_cpu_force_count(cores);
    const OpenEngine reader(clip_, kOptions);
    // Zero lifts the forced count, which holds for the whole process. Only the opening of this
    // reader runs under it.
    av_cpu_force_count(0);
    const std::vector<Delivery> frames = reader.PlayOut();
    // Must stop the test on a mismatch, as the loop below indexes up to kFrames - 1.
    ASSERT_EQ(frames.size(), size_t{kFrames});
    for (int index = 0; index < kFrames; ++index) {
      EXPECT_TRUE(Shows(frames[index], index));
      ExpectPicture(frames[index], index);
    }
    // Asking for the next frame after the last one gives the last again, marked by S_FALSE.
    const Delivery again = reader.At(kNext);
    EXPECT_EQ(again.result, S_FALSE);
    EXPECT_EQ(again.Number(), kFrames - 1);
  }
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "cached");
    const OpenEngine reader(clip_, kOptions);
    const FrameHints hints = {.direct = direct};
    EXPECT_TRUE(Shows(reader.At(1, hints), 1));
    for (const int index : Shuffled()) {
      const Delivery delivery = reader.At(index, hints);
      EXPECT_TRUE(Shows(delivery, index));
      ExpectPicture(delivery, index);
      // Asking twice in a row must give the same frame.
      if (index % 5 == 0) {
        EXPECT_TRUE(Shows(reader.At(index, hints), index));
      }
      // Multiples of 7 below 62 end at 56, so index + 1 always exists. At 0 and 35 this follows
      // the repeat above, which must not have moved the position: after 35 twice, next is 36.
      if (index % 7 == 0) {
        EXPECT_TRUE(Shows(reader.At(kNext, hints), index + 1));
      }
    }
    // Beyond the end is the last frame again, or nothing when direct.
    const Delivery beyond = reader.At(INT32_MAX, hints);
    EXPECT_EQ(beyond.result, direct ? kErrEndOfStream : S_FALSE);
    EXPECT_EQ(beyond.Number(), direct ? kNoFrameNumber : kFrames - 1);
  }
  {
    SCOPED_TRACE("backwards");
    // Reverse is set in the options here and again in the hints of each fetch. Only this pass adds
    // the case's outPoint.
    const OpenEngine reader(clip_,
                            kOptions + std::u16string(u" reverse=true interlace=progressive") + GetParam().outPoint);
    const std::vector<Delivery> frames = reader.PlayOut(kReverse);
    ASSERT_EQ(frames.size(), size_t{kFrames});
    for (int index = 0; index < kFrames; ++index) {
      // Playing backwards delivers frame 61 first, so frames[0] must show 61 and frames[61] must
      // show 0.
      EXPECT_TRUE(Shows(frames[kFrames - 1 - index], index));
      ExpectPicture(frames[kFrames - 1 - index], index);
    }
    EXPECT_EQ(reader.At(kNext, kReverse).result, S_FALSE);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, FrameExact, testing::ValuesIn(kCases), [](const auto& test) {
  std::string name = test.param.name;
  // GoogleTest accepts only letters, digits and underscores in these names, so h264_open.ts
  // becomes h264_open_ts.
  std::ranges::replace(name, '.', '_');
  return name;
});

}  // namespace
}  // namespace drevo::test
