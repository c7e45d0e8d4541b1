/*
 * Checks the geometry and pixel routines on small pictures in memory: cropping, fitting,
 * mirroring, filling, copying and quarter turns. The expected values are numbers worked out
 * beforehand, the output of FFmpeg's own flip filters, or, for the interlaced turn, the result of
 * the progressive one. Several tests walk a table of cases, and the format descriptions mostly
 * come from one small helper that takes the row length from the library.
 */
#include <gmock/gmock.h>

#include "media/picture/copy_plane.h"
#include "media/picture/fill.h"
#include "media/picture/geometry.h"
#include "media/picture/mirror.h"
#include "media/picture/quarter_turn.h"
#include "media/picture/scaling_quality.h"
#include "support/command.h"
#include "support/guarded_buffer.h"

namespace drevo {
namespace {

using test::Bytes;
using testing::ElementsAre;
using testing::FieldsAre;

VideoFormatDesc Picture(uint32_t fourcc, int32_t width, int32_t height, int32_t scan = kScanProgressive) {
  return {.fourcc = fourcc, .width = width, .height = height, .rowBytes = GetRowBytes(fourcc, width), .scan = scan};
}

// In UYVY the left edge moves right and the right edge moves left to an even pixel: 11 to 101
// becomes 12 to 100, so 88 pixels from byte 24 of row 5. An interlaced picture rounds its rows the
// same way, 5 to 55 becoming 6 to 54, which keeps the first row in the same field. Rows outside
// the picture are clamped, and NV12 comes back whole.
TEST(CropVideoFormat, MovesThePointerToWholePixelGroups) {
  const struct {
    VideoFormatDesc video;
    FrameRect rect;
    int32_t width, height;
    ptrdiff_t offset;
  } cases[] = {
      {Picture(kFourccUYVY, 192, 108), {11, 5, 101, 55}, 88, 50, 12 * 2 + 5 * 384},
      {Picture(kFourccUYVY, 192, 108, kScanTopFirst), {11, 5, 101, 55}, 88, 48, 12 * 2 + 6 * 384},
      {Picture(kFourccUYVY, 192, 108), {11, -9, 11, 999}, 0, 108, 10 * 2},
      {Picture(kFourccV210, 192, 108), {8, 0, 100, 10}, 88, 10, 32},
      {Picture(kFourccRGB32, 192, 108), {3, 0, 192, 10}, 189, 10, 3 * 4 + 98 * 768},
      {Picture(kFourccRGB32, 192, -108), {0, 8, 100, 108}, 100, -100, 8 * 768},
      {Picture(kFourccNV12, 192, 108), {2, 2, 4, 4}, 192, 108, 0},
  };
  Bytes memory(192 * 108 * 4);
  for (const auto& c : cases) {
    uint8_t* data = memory.data();
    // The pointer moves to the first stored row of the part. RGB32 of positive height is stored
    // bottom row first, so rows 0 to 10 of 108 begin at stored row 98; with height -108 row 8 is
    // simply the eighth, and the sign is kept. V210 packs 6 pixels into 16 bytes, so left 8 moves
    // on to 12, which is byte 32.
    const VideoFormatDesc part = CropVideoFormat(c.video, c.rect, &data);
    EXPECT_THAT(std::tuple(part.width, part.height, part.rowBytes, data - memory.data()),
                FieldsAre(c.width, c.height, c.video.rowBytes, c.offset));
    // Holds for the negative height too: its sign must not reach the aspect.
    EXPECT_GE(part.aspectY, 0);
  }
  // Half the width of a 16:9 picture has the shape 8:9, so a crop has to change the aspect along
  // with the size.
  const VideoFormatDesc half = CropVideoFormat(MakeVideoFormatDesc(eMVF_PAL_16x9), {0, 0, 360, 576});
  EXPECT_EQ(AspectOf(half), (Aspect{8, 9}));
  EXPECT_EQ(half.rowBytes, 720);
}

// Where the case sets no mode, the shapes decide: 4:3 into 16:9 loses 72 of its 576 rows at the
// top and at the bottom, and 16:9 into 4:3 gets bars of 72 rows. An upright picture gets side
// bars: 1080 * 1080 / 1920 is rounded to 608 columns, which leaves 656 on each side. If both
// formats name a mode, the source's wins.
TEST(ComputeFitRects, ChoosesAndAppliesTheMode) {
  const VideoFormatDesc sd = MakeVideoFormatDesc(eMVF_PAL);
  const VideoFormatDesc hd = MakeVideoFormatDesc(eMVF_HD1080_50i);
  const auto with = [](VideoFormatDesc video, ScaleType type) {
    video.scaleType = type;
    return video;
  };
  const struct {
    VideoFormatDesc from, to;
    // The source margin can be negative: 540 rows shown unscaled in 1080 start at (540 - 1080) / 2
    // = -270.
    std::array<int32_t, 4> margins;  // Left and top of the source, then of the destination.
    bool changes = true;
  } cases[] = {
      {sd, hd, {0, 72, 0, 0}},
      {hd, sd, {0, 0, 0, 72}},
      {Picture(kFourccUYVY, 1080, 1920), hd, {0, 0, 656, 0}},
      {sd, with(hd, kScaleLetterBox), {0, 0, 240, 0}},
      {with(hd, kScaleCrop), with(sd, kScaleLetterBox), {240, 0, 0, 0}},
      {sd, with(hd, kScaleNone), {0, 0, 600, 252}},
      {sd, with(hd, kScaleIgnoreAspect), {}},
      {Picture(kFourccUYVY, 2048, 1080), hd, {64, 0, 0, 0}},
      {Picture(kFourccUYVY, 1920, 540), hd, {0, -270, 0, 0}},
      {hd, hd, {}, false},
  };
  for (const auto& c : cases) {
    const auto [from, to, changes] = ComputeFitRects(c.from, c.to);
    EXPECT_EQ((std::array{from.left, from.top, to.left, to.top}), c.margins);
    // Opposite edges add up to the full size only when both margins are equal, so this checks the
    // centring.
    EXPECT_THAT(std::tuple(from.left + from.right, to.top + to.bottom, changes),
                FieldsAre(c.from.width, c.to.height, c.changes));
  }
}

// A flip moves whole pixels, so FFmpeg may read a format as another with the same layout: R210 as
// bgra, RGB565 as gray16, YVYU as yuyv422. Of the seven rows the middle one stays in place when
// turned upside down.
TEST(MirrorFrame, EqualsFfmpeg) {
  const struct {
    uint32_t fourcc;
    std::string raw;
    std::string flippedAs;  // FFmpeg flips 4:2:2 only as planes.
  } layouts[] = {
      {kFourccARGB32, "bgra", "bgra"},     {kFourccR210, "bgra", "bgra"},       {kFourccRGB24, "bgr24", "bgr24"},
      {kFourccRGB8, "gray", "gray"},       {kFourccRGB565, "gray16", "gray16"}, {kFourccYUY2, "yuyv422", "yuv422p"},
      {kFourccYVYU, "yuyv422", "yuv422p"}, {kFourccHDYC, "uyvy422", "yuv422p"},
  };
  const test::ScratchDir scratch;
  for (const auto& layout : layouts) {
    const VideoFormatDesc video = Picture(layout.fourcc, 64, 7);
    const Bytes original = test::RandomBytes(GetFrameSizeBytes(video), 1);
    // One run gives all three results, stacked as left-right, upside down, both. The loop below
    // has to append its results in the same order.
    const Bytes expected = test::Ffmpeg(
        "-f rawvideo -s 64x7 -pix_fmt " + layout.raw + " -i " + test::Quote(scratch.Write("in", original)) +
        " -vf 'format=" + layout.flippedAs + ",split=3[a][b][c];[a]hflip[h];[b]vflip[v];[c]hflip,vflip[hv];" +
        "[h][v][hv]vstack=3' -f rawvideo -pix_fmt " + layout.raw + " -");
    Bytes mirrored;
    for (const MirrorMode mode : {kMirrorLeftRight, kMirrorUpsideDown, kMirrorBoth}) {
      // Mirroring works in place, so each mode needs a fresh copy.
      const test::GuardedVector<uint8_t> picture{std::span(original)};
      EXPECT_EQ(MirrorFrame(picture.Data(), video, mode), S_OK);
      mirrored.insert(mirrored.end(), picture.Data(), picture.Data() + original.size());
    }
    EXPECT_TRUE(mirrored == expected) << layout.raw;
  }
}

// Turned upside down, the interlaced rows 0 1 2 3 become 2 1 0 0. Each row comes from one of the
// same field; row 3 is lost and row 0 is repeated at the end. A plain flip, 3 2 1 0, would
// exchange the fields. The refused calls run first on the same memory, so they must not have moved
// anything.
TEST(MirrorFrame, KeepsTheFieldOrderAndRefusesWhatItCannotDo) {
  const VideoFormatDesc video = Picture(kFourccV210, 48, 4, kScanTopFirst);
  Bytes picture(4 * 128);
  // Each byte holds the number of its row, a V210 row of 48 pixels being 48 / 6 * 16 = 128 bytes.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i / 128);
  EXPECT_EQ(MirrorFrame(picture.data(), video, kMirrorBoth), E_NOTIMPL);
  EXPECT_EQ(MirrorFrame(picture.data(), Picture(kFourccNV12, 8, 8), kMirrorUpsideDown), E_NOTIMPL);
  EXPECT_EQ(MirrorFrame(picture.data(), video, kMirrorUpsideDown), S_OK);
  EXPECT_THAT((std::array{picture[0], picture[255], picture[256], picture[511]}), ElementsAre(2, 1, 0, 0));
}

TEST(FillFrameColour, FillsAndBlends) {
  // Red is the lowest byte. The top byte is an alpha value that is blended like the colours, not a
  // second opacity: at 0.25 over 100, red gives 138 (138.75 cut off) and alpha 0x40, or 64, gives
  // 91. An opacity as small as 0.005 changes nothing and is reported as S_FALSE.
  constexpr uint32_t kRed = 0x400000FF;
  const struct {
    uint32_t fourcc;
    double opacity;
    Bytes firstBytes;
    HRESULT result = S_OK;
  } cases[] = {
      {kFourccUYVY, 1, {90, 82, 240, 82}},    {kFourccYUY2, 0.5, {91, 95, 91, 170}},
      {kFourccRGB24, 1, {0, 0, 255, 0}},      {kFourccARGB32, 0.25, {75, 75, 138, 91}},
      {kFourccV210, 1, {100, 100, 100, 100}}, {kFourccUYVY, 0.005, {100, 100, 100, 100}, S_FALSE},
  };
  for (const auto& c : cases) {
    const VideoFormatDesc video = Picture(c.fourcc, 8, 2);
    Bytes picture(GetFrameSizeBytes(video), 100);
    EXPECT_EQ(FillFrameColour(video, picture.data(), kRed, c.opacity), c.result);
    // Looks at the second row, so a fill that ends after the first one fails.
    EXPECT_EQ(Bytes(&picture[video.rowBytes], &picture[video.rowBytes + 4]), c.firstBytes);
  }
}

TEST(CopyPlane, CopiesRowsOfAnyLengthAndAlignment) {
  const Bytes source = test::RandomBytes(2 * 1024, 2);
  for (const int32_t rowBytes : {100, 128, 1000}) {
    for (const size_t offset : {0, 4, 15}) {
      const test::GuardedVector<uint8_t> copy(2 * rowBytes, offset);
      // The negative stride starts at the second source row and walks back, so the copy holds the
      // rows in reverse order. Its own rows lie edge to edge, without padding that could take
      // bytes written too far.
      CopyPlane(&source[1024], -1024, copy.Data(), rowBytes, {rowBytes, 2});
      EXPECT_EQ(std::memcmp(copy.Data(), &source[1024], rowBytes), 0);
      EXPECT_EQ(std::memcmp(copy.Data() + rowBytes, &source[0], rowBytes), 0);
    }
  }
}

/// Every source row has a chroma of its own, a step of `kStep` above the last. A field holds every other row, so an
/// interlaced turn can place each field's colour no nearer than one row to where the progressive turn places the
/// picture's; it must place it that near. Moving the chroma of the field that lies right by one sample, as its luma is
/// moved, would take it further, and would leave a chroma sample unwritten behind the black edge.
TEST(RotateFrameQuarterTurn, PutsEachFieldsColourWhereThePicturesIs) {
  constexpr int32_t kWidth = 32;
  constexpr int32_t kRows = 16;
  constexpr int kStep = 12;
  const VideoFormatDesc from = Picture(kFourccUYVY, kWidth, kRows, kScanTopFirst);
  Bytes source(GetFrameSizeBytes(from));
  for (int32_t row = 0; row < kRows; ++row) {
    for (int32_t pair = 0; pair < kWidth / 2; ++pair) {
      uint8_t* uyvy = &source[row * from.rowBytes + 4 * pair];
      // Reaches 16 + 12 * 15 = 196 at most, so no step wraps around in the byte.
      uyvy[0] = static_cast<uint8_t>(16 + kStep * row);
      uyvy[1] = uyvy[3] = 100;
      uyvy[2] = 128;
    }
  }
  const VideoFormatDesc to = Picture(kFourccUYVY, kRows, kWidth, kScanTopFirst);
  for (const TurnDirection direction : {TurnDirection::kLeft, TurnDirection::kRight}) {
    // Both turns get the same formats and differ in the flag alone.
    const auto turn = [&](bool interlaced) {
      Bytes turned(GetFrameSizeBytes(to));
      EXPECT_EQ(RotateFrameQuarterTurn(source.data(), turned.data(), from, to, direction, interlaced), S_OK);
      return turned;
    };
    const Bytes progressive = turn(false);
    const Bytes interlaced = turn(true);
    int worst = 0;
    // Past the black edge that the turn leaves: the first pair of every row, and after a left turn the first two rows.
    for (int32_t y = direction == TurnDirection::kLeft ? 2 : 0; y < kWidth; ++y) {
      // Visits only the first chroma byte of each 4-byte pair, the one that varies in the source.
      for (int32_t at = y * to.rowBytes + 4; at < (y + 1) * to.rowBytes; at += 4) {
        worst = std::max(worst, std::abs(interlaced[at] - progressive[at]));
      }
    }
    EXPECT_LE(worst, kStep) << (direction == TurnDirection::kLeft ? "left" : "right");
  }
}

// Checked while compiling, so a wrong mapping stops the build. With false as the second argument
// the quality passes through: 6 stays 6.
static_assert(MapScalingQuality(0, true) == kFilterNearest && MapScalingQuality(13, true) == kFilterLinear &&
              MapScalingQuality(6, true) == kFilterCubic && MapScalingQuality(6, false) == 6 &&
              MapScalingQuality(9, true) == kFilterLanczos);

}  // namespace
}  // namespace drevo
