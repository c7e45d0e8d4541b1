/*
 * Checks the arithmetic and the matching rules of video and audio format descriptors, mostly
 * through tables of inputs and expected results. A format id stands for a full picture
 * description, and the tests go both ways: from id to description, and from a bare size, rate and
 * scan back to an id. They also pin down which given fields survive when a descriptor is
 * normalised, completed or overridden. Durations count 100 ns units, so 400,000 is one frame at 25
 * fps.
 */
#include <gtest/gtest.h>

#include "media/format/format_descriptor.h"
#include "media/format/frame_duration.h"

namespace drevo {
namespace {

constexpr double kNtscRate = 30000.0 / 1001;

// The row length is derived from the fourcc and width, so those are set first.
VideoFormatDesc Picture(int32_t width, int32_t height, double rate, int32_t scan, Aspect aspect = {}) {
  VideoFormatDesc video{.fourcc = kFourccUYVY, .width = width, .height = height, .scan = scan, .rate = rate};
  video.rowBytes = GetRowBytesForDesc(video);
  SetAspect(video, aspect);
  return video;
}

// Going from id to description and back only works if no two rows share a name or, under strict
// inference, a picture. Rows with a zero rate are left out of the second check.
TEST(VideoFormatTable, EveryFormatIsFoundByItsNamesAndByItsPicture) {
  for (const VideoFormatRow& row : VideoFormatTable()) {
    EXPECT_EQ(FindVideoFormat(row.shortName, -1), row.id);
    EXPECT_EQ(FindVideoFormat(row.enumName, -1), row.id);
    if (row.rateNum == 0) continue;
    EXPECT_EQ(InferVideoFormat(MakeVideoFormatDesc(row.id), true), row.id);
  }
  EXPECT_EQ(FindVideoFormat(u"eMVF_HD1080_50i"), 14);
  // The second argument is returned when no name matches.
  EXPECT_EQ(FindVideoFormat(u"hd1080-50i", -1), -1);
  EXPECT_EQ(GetVideoFormatRow(47), nullptr);
}

// `widthBack` is the width that fills the whole row, so padding can make it larger than `width`.
// V210 packs 48 pixels into 128 bytes: 1280 pixels need 27 such groups, 3456 bytes, which hold
// 1296 pixels.
TEST(VideoFormat, RowAndFrameSizes) {
  const struct {
    uint32_t fourcc;
    int32_t width, rowBytes, widthBack;
    int64_t bytesOfFourRows;
  } cases[] = {
      {kFourccV210, 1280, 3456, 1296, 13824}, {kFourccR210, 720, 3072, 768, 12288},
      {kFourccUYVY, 1918, 3836, 1918, 15344}, {kFourccRGB24, 3, 12, 4, 48},
      {kFourccRGB565, 6, 12, 6, 48},          {kFourccNV12, 16, 16, 16, 96},
      {kFourccY422, 16, 16, 16, 128},         {kFourccY444, 16, 16, 16, 192},
      {MakeFourcc("what"), 16, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetRowBytes(c.fourcc, c.width), c.rowBytes);
    EXPECT_EQ(GetWidthFromRowBytes(c.fourcc, c.rowBytes), c.widthBack);
    // The height of -4 counts as four rows, and with `true` the given row length of 9999 is
    // ignored in favour of the computed one. NV12 adds half a plane of chroma: 16 * 4 * 3 / 2 =
    // 96.
    EXPECT_EQ(GetFrameSizeBytes({.fourcc = c.fourcc, .width = c.width, .height = -4, .rowBytes = 9999}, true),
              c.bytesOfFourRows);
  }
  EXPECT_EQ(GetWidthFromRowBytes(MakeFourcc("what"), 64), 0);
  EXPECT_EQ(GetFrameSizeBytes({.formatId = eMVF_PAL}), 720 * 576 * 2);
  // 65536 * 65536 * 4 bytes is 2^34, which a 32-bit product would lose.
  EXPECT_EQ(GetFrameSizeBytes({.fourcc = kFourccRGB32, .width = 65536, .height = 65536}), int64_t{1} << 34);
}

// Loose matching accepts extra lines, such as 608 for PAL or 1088 for 1080, but not 625; strict
// matching refuses them. A picture of double width or height is taken for two views, and its
// layout bits are added to the id of one view. With an unknown scan, 25 fps gives the interlaced
// id 14.
TEST(VideoFormat, InfersBlankingAndStereoPairs) {
  const struct {
    VideoFormatDesc video;
    int32_t loose, strict;
  } cases[] = {
      {Picture(720, 608, 25, kScanTopFirst, {16, 9}), eMVF_PAL_16x9, 0},
      {Picture(720, 625, 25, kScanTopFirst), 0, 0},
      {Picture(720, 480, 29.97, kScanProgressive, {4, 3}), eMVF_NTSC, eMVF_NTSC},
      {Picture(1920, 1088, 25, kScanProgressive), eMVF_HD1080_25p, 0},
      {Picture(1920, 1080, 25, kScanBottomFirst), 0, 0},
      {Picture(1920, 2160, 25, kScanProgressive), 11 | 0x1400, 11 | 0x1400},
      {Picture(3840, 1080, 25, kScanProgressive), 11 | 0x200, 11 | 0x200},
      {Picture(3840, 1080, 25, kScanUnknown), 14 | 0x200, 14 | 0x200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InferVideoFormat(c.video, false), c.loose) << c.video.width << 'x' << c.video.height;
    EXPECT_EQ(InferVideoFormat(c.video, true), c.strict) << c.video.width << 'x' << c.video.height;
  }
}

TEST(VideoFormat, Normalises) {
  // The id dictates the width, but a height near the standard one is kept: 480 and 520 stay, while
  // 0 and 530 become 486.
  for (const auto& [given, kept] : {std::pair{0, 486}, {480, 480}, {520, 520}, {530, 486}}) {
    VideoFormatDesc ntsc{.formatId = eMVF_NTSC, .width = 100, .height = given};
    EXPECT_EQ(NormalizeVideoProps(ntsc, true), eMVF_NTSC);
    EXPECT_EQ(ntsc.height, kept);
    EXPECT_EQ(ntsc.width, 720);
  }

  VideoFormatDesc odd{.fourcc = kFourccYUY2, .width = 1919, .height = -1081, .scan = kScanTopFirst, .aspectX = 4};
  NormalizeVideoProps(odd, false);
  // YUY2 stores pixels in pairs, so 1919 becomes 1918 and the row 3836 bytes. The height loses its
  // sign and its odd line, and an aspect with only one of its two numbers is dropped.
  EXPECT_EQ(odd, (VideoFormatDesc{0, kFourccYUY2, 1918, 1080, 3836, kScanTopFirst}));

  VideoFormatDesc bottomUp{.formatId = eMVF_HD720_50p, .fourcc = kFourccRGB32, .height = 1, .rowBytes = 8192};
  NormalizeVideoProps(bottomUp, false);
  // A row length above the 5120 bytes needed is kept as padding, while the id replaces the height
  // and fills in scan, aspect and rate.
  EXPECT_EQ(bottomUp, (VideoFormatDesc{eMVF_HD720_50p, kFourccRGB32, 1280, 720, 8192, kScanProgressive, 16, 9, 0, 50}));

  VideoFormatDesc pair{.formatId = eMVF_HD1080_25p | kLayoutSideBySide | kLayoutFullSize};
  NormalizeVideoProps(pair, true);
  EXPECT_EQ(pair.width, 3840);
  EXPECT_EQ(pair.layout3D, 0x1200u);

  // An id without a table row yields 0 and leaves the descriptor alone.
  VideoFormatDesc unknown{.formatId = 99, .width = 7};
  EXPECT_EQ(NormalizeVideoProps(unknown, true), 0);
  EXPECT_EQ(unknown.width, 7);
}

TEST(VideoFormat, CompletesAndCompares) {
  const VideoFormatDesc source = Picture(720, 576, 25, kScanTopFirst, {4, 3});
  // A width without a height is not used: the size comes from the source, and the row is
  // recomputed for four bytes a pixel, 720 * 4 = 2880.
  const VideoFormatDesc rgb = CompleteVideoProps({.fourcc = kFourccRGB32, .width = 5}, source);
  EXPECT_EQ(rgb, (VideoFormatDesc{0, kFourccRGB32, 720, 576, 2880, kScanTopFirst, 4, 3, 0, 25}));
  EXPECT_TRUE(VideoPropsEqual(rgb, source, VideoComparison::kSize));
  EXPECT_FALSE(VideoPropsEqual(rgb, source, VideoComparison::kSizeLayout));

  EXPECT_TRUE(VideoPropsEqual({.formatId = eMVF_PAL}, source));
  EXPECT_FALSE(VideoPropsEqual({.formatId = eMVF_PAL_16x9}, source));
  // A field given next to the id wins over the id's own value, so this is no longer plain PAL.
  EXPECT_FALSE(VideoPropsEqual({.formatId = eMVF_PAL, .scan = kScanProgressive}, source));
  // 29.97 and 30000/1001 count as one rate, and a 64x48 picture without an aspect equals one
  // marked 4:3.
  EXPECT_TRUE(VideoPropsEqual(Picture(64, 48, 29.97, 3), Picture(64, 48, kNtscRate, 3, {4, 3})));
  EXPECT_FALSE(VideoPropsEqual(Picture(64, 48, 29.97, 3), Picture(64, 48, 30, 3)));

  // Audio without channels counts as a stream only when the last argument is false.
  EXPECT_EQ(GetFormatStreamMask({.video = source, .audio = {.sampleRate = 48000}}, true), kStreamVideo);
  EXPECT_EQ(GetFormatStreamMask({.video = {eMVF_Disabled}, .audio = {.sampleRate = 48000}}, false), kStreamAudio);
}

// Not every override takes effect: 50p stays progressive when asked for top field first, and PAL
// ignores the progressive scan and the new fourcc.
TEST(VideoFormat, OverridesRelabel) {
  const struct {
    VideoFormatId format;
    VideoFormatDesc override;
    int32_t changes, scan;
  } cases[] = {
      {eMVF_HD1080_50p, {.scan = kScanTopFirst}, 0, kScanProgressive},
      {eMVF_HD1080_25p, {.scan = kScanTopFirst}, kChangedScan, kScanTopFirst},
      {eMVF_HD1080_50p, {.scan = kScanField}, kChangedScan, kScanTopFirst},
      {eMVF_PAL, {.scan = kScanInverse}, kChangedScan, kScanBottomFirst},
      {eMVF_PAL, {.fourcc = kFourccARGB32, .scan = kScanProgressive, .aspectX = 2, .aspectY = 1}, kChangedAspect, 1},
      {eMVF_PAL, {.rate = 30, .scaleType = kScaleCrop}, kChangedRate | kChangedScaleType, kScanTopFirst},
  };
  for (const auto& c : cases) {
    VideoFormatDesc video = MakeVideoFormatDesc(c.format);
    EXPECT_EQ(ApplyVideoPropsOverride(video, c.override), c.changes);
    EXPECT_EQ(video.scan, c.scan);
    // A changed scan or rate no longer fits the id, which becomes eMVF_Custom; a new aspect or
    // scale type leaves it in place.
    EXPECT_EQ(video.formatId, c.changes & (kChangedScan | kChangedRate) ? eMVF_Custom : c.format);
  }
}

TEST(FrameDuration, SnapsToBroadcastRates) {
  // 50 units off still snaps to 25 fps, 51 don't.
  EXPECT_EQ(SnapFrameDuration(400'050).rounded, 400'000);
  EXPECT_FALSE(SnapFrameDuration(400'051).snapped);
  EXPECT_EQ(FrameRateToExactDuration(29.97, 0), 333666.6666666667);
  EXPECT_EQ(FrameRateToExactDuration(7, 0), 1e7 / 7);
  EXPECT_EQ(FrameRateToDuration(23.98, 0), 417'083);
  // A zero rate makes the second argument, a duration, the source; 333,650 snaps to 333,667.
  EXPECT_EQ(FrameRateToDuration(0, 333'650), 333'667);
  EXPECT_EQ(SnapFrameRate(29.97), kNtscRate);
  // Half of PAL's 400,000, the length of one field. An empty description gives back the last
  // argument.
  EXPECT_EQ(GetFrameDuration(MakeVideoFormatDesc(eMVF_PAL), true, 1), 200'000);
  EXPECT_EQ(GetFrameDuration({}, true, 1), 1);
}

TEST(AudioFormat, Arithmetic) {
  // 20-bit samples take three bytes, so a stereo sample is 6 bytes and 28,805 bytes hold 4800
  // whole ones.
  const AudioFormatDesc stereo{2, 48000, 20};
  EXPECT_EQ(AudioBytesToSamples(stereo, 28'805), 4800);
  EXPECT_EQ(AudioTimeToBytes(stereo, 1'000'000), 28'800);
  EXPECT_EQ(AudioTimeToSamples(stereo, -3125), -15);
  // -105 units are -0.504 samples, which gives -1 and not 0.
  EXPECT_EQ(AudioTimeToSamples(stereo, -105), -1);
  // Multiplying the samples by 1e7 before dividing would overflow 64 bits here.
  EXPECT_EQ(AudioSamplesToTime(stereo, int64_t{48000} << 30), kSecond << 30);
  EXPECT_EQ(AudioPropsToWaveFormat(stereo), (WaveFormat{1, 2, 48000, 288'000, 6, 24, 0}));

  for (const AudioFormatDesc bad : {AudioFormatDesc{33, 48000, 16}, {2, 3200, 16}, {2, 48000, 8}, {-1, 0, 0}}) {
    // The results are joined with |, which gives 0 only if all three are 0. The last entry, with
    // -1 channels, also converts to nothing but counts as valid.
    EXPECT_EQ(AudioBytesToSamples(bad, 1000) | AudioTimeToBytes(bad, kSecond) | AudioSamplesToTime(bad, 1000), 0);
    EXPECT_EQ(IsValidAudioProps(bad), bad.channels < 0);
  }
}

}  // namespace
}  // namespace drevo
