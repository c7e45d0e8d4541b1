/*
 * Checks the platform converter on pictures and sound: against FFmpeg's output, against the colour
 * equations, and by round trips through pairs of layouts. The fixture makes one converter for each
 * test. Picture tests build a source frame, ask for a partial or full format and read the bytes of
 * the result. The sound test feeds one converter block after block, so there the order of the
 * calls matters: the resampler carries its state from one to the next.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <numbers>

#include "frames.h"
#include "platform/com/class_table.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/guarded_buffer.h"

namespace drevo::test {
namespace {

using testing::ElementsAre;

// Peak signal-to-noise ratio in decibels. Equal pictures divide by zero and give infinity, which
// passes any lower bound; pictures of different sizes give 0, which fails it.
double Psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 0;
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(255.0 * 255 * a.size() / squares);
}

/// A UYVY picture of colour bars, gradients and edges, within the legal range.
Path Pattern(const std::string& size) {
  return MakeWithFfmpeg("pattern.avi",
                        "-f lavfi -i testsrc2=s=" + size +
                            " -vf format=yuv422p,limiter=16:235 -frames:v 1 -c:v rawvideo -pix_fmt uyvy422");
}

/// A grey UYVY picture whose rows take their luma from `rows` in turn.
Frame Stripes(const VideoFormatDesc& video, const Bytes& rows) {
  // In UYVY the even bytes are chroma, where 128 is grey, and the odd ones are luma, so the loop
  // starts at 1 and steps by 2.
  Bytes pixels(GetFrameSizeBytes(video), 128);
  for (size_t i = 1; i < pixels.size(); i += 2) pixels[i] = rows[i / video.rowBytes % rows.size()];
  return PictureFrame(video, pixels);
}

// Holds only for the UYVY byte order with the top row first: pixel 3 has its luma at byte 7 of the
// row.
int LumaAt(const Frame& frame, int x, int y) {
  const FrameInfo info = InfoOf(*frame);
  return info.video[y * info.videoFormat.rowBytes + 2 * x + 1];
}

class Converter : public testing::Test {
 protected:
  Converter() {
    // The classes are registered before one is asked for by its identifier.
    RegisterHostClasses();
    CreateInstance(CLSID_PlatformConverter, converter_);
  }

  HRESULT TryConvert(const Frame& frame, const FormatDescriptor& request, Frame& converted,
                     const char16_t* options = u"") {
    return converter_->Convert(u"", frame.Get(), &request, converted.Put(), nullptr, options);
  }

  // Throws rather than hand on a null frame, so that calls can be nested and a failure ends the
  // test.
  Frame Convert(const Frame& frame, const FormatDescriptor& request, const char16_t* options = u"") {
    Frame converted;
    if (TryConvert(frame, request, converted, options) != S_OK) throw std::runtime_error("not converted");
    return converted;
  }

  ComPtr<IPlatformConverter> converter_;
};

TEST_F(Converter, RgbEqualsFfmpeg) {
  // Each request is paired with the filters that make FFmpeg do the same. A positive height puts
  // the bottom row of RGB32 and RGB24 first, hence vflip; the negative height and RGB8 need none.
  // The HDYC label makes the same bytes mean BT.709, so FFmpeg is told that matrix.
  const struct {
    uint32_t label;
    VideoFormatDesc request;
    std::string pixelFormat, filters;
  } cases[] = {
      {kFourccUYVY, Picture(kFourccARGB32, 960, -540), "bgra", "null"},
      {kFourccHDYC, Picture(kFourccRGB32, 960, 540), "bgra", "scale=in_color_matrix=bt709,vflip"},
      {kFourccUYVY, Picture(kFourccRGB24, 356, 200), "bgr24", "scale=356:200,vflip"},
      {kFourccUYVY, Picture(kFourccRGB8, 960, 540), "gray", "null"},
  };
  const Path clip = Pattern("960x540");
  const Bytes source = DecodeVideoWithFfmpeg(clip, "uyvy422");
  for (const auto& c : cases) {
    const Frame converted = Convert(PictureFrame(Picture(c.label, 960, 540), source), {c.request});
    EXPECT_GT(Psnr(PictureOf(*converted), DecodeVideoWithFfmpeg(clip, c.pixelFormat, "-vf " + c.filters)), 40)
        << c.filters;
  }
}

TEST_F(Converter, TenBitLayoutsEqualFfmpeg) {
  const Path clip = Pattern("192x108");
  const Frame source = PictureFrame(Picture(kFourccUYVY, 192, 108), DecodeVideoWithFfmpeg(clip, "uyvy422"));
  // Only the layout is named; the size is taken from the source. Eight bits widened to ten must
  // come back unchanged.
  const Frame v210 = Convert(source, {{.fourcc = kFourccV210}});
  EXPECT_TRUE(PictureOf(*v210) == Ffmpeg("-i " + Quote(clip) + " -pix_fmt yuv422p -c:v v210 -f rawvideo -"));
  EXPECT_TRUE(PictureOf(*Convert(v210, {{.fourcc = kFourccUYVY}})) == PictureOf(*source));
  EXPECT_TRUE(PictureOf(*Convert(source, {Picture(kFourccR210, 192, -108)})) ==
              Ffmpeg("-i " + Quote(clip) + " -c:v r210 -f rawvideo -"));
}

TEST_F(Converter, EveryLayoutGoesToEveryOtherAndBack) {
  constexpr uint32_t kLayouts[] = {kFourccYUY2, kFourccYVYU,  kFourccUYVY,  kFourccHDYC,  kFourccV210,
                                   kFourccR210, kFourccRGB24, kFourccRGB32, kFourccARGB32};
  // An awkward width, and a colour that changes from row to row.
  const VideoFormatDesc video = Picture(kFourccRGB32, 50, -8);
  // Rows run from 40 to 180 in steps of 20, so a flipped or shifted picture shows. The width of 50
  // is no multiple of the six pixels that v210 packs together.
  Bytes pixels;
  for (int i = 0; i < 50 * 8; ++i) pixels.insert(pixels.end(), {uint8_t(40 + i / 50 * 20), 90, 200, 255});
  const Frame source = PictureFrame(video, pixels);

  for (const uint32_t first : kLayouts) {
    // The exclusive or is the same either way round, so one test skips the pair in both orders.
    for (const uint32_t second : kLayouts) {
      // v210 takes the samples of HDYC as they are, and at this size is read as BT.601.
      if ((first ^ second) == (kFourccV210 ^ kFourccHDYC)) continue;
      // The 24 spare bytes in a row show whether the converter keeps to the given row length, both
      // when it writes and when it reads.
      VideoFormatDesc padded = Picture(second, 50, 8);
      padded.rowBytes += 24;
      const Frame back = Convert(Convert(Convert(source, {{.fourcc = first}}), {padded}), {video});
      EXPECT_GT(Psnr(PictureOf(*back), pixels), 40) << std::hex << first << ' ' << second;
    }
  }
}

TEST_F(Converter, AFlatPictureStaysFlatAtAwkwardSizes) {
  for (const auto& [from, to] : {std::pair{Picture(kFourccRGB24, 49, 64), Picture(kFourccUYVY, 48, 64)},
                                 {Picture(kFourccRGB24, 320, 720), Picture(kFourccUYVY, 32, 36)}}) {
    // Bytes past the 3 * width of a row stay 255, so reading beyond the last pixel would brighten
    // the edge. Grey 130 becomes luma 16 + 130 * 219 / 255, about 128, which is also neutral
    // chroma; one range therefore fits every byte.
    Bytes pixels(GetFrameSizeBytes(from), 255);
    for (int y = 0; y < from.height; ++y) std::fill_n(&pixels[y * from.rowBytes], 3 * from.width, 130);
    EXPECT_THAT(PictureOf(*Convert(PictureFrame(from, pixels), {to})),
                testing::Each(testing::AllOf(testing::Ge(127), testing::Le(129))));
  }
}

TEST_F(Converter, ChangesTheMatrixBetweenSdAndHd) {
  Bytes pixels = RandomBytes(2 * 202, 5);
  // Brings the samples into 64 to 191, away from the ends of the range.
  for (uint8_t& sample : pixels) sample = 64 + sample / 2;
  // Weights of red and blue in luma, BT.601 first and BT.709 second.
  const std::pair<double, double> kr{0.299, 0.2126}, kb{0.114, 0.0722};
  for (const bool toHd : {true, false}) {
    const auto [krIn, krOut] = toHd ? kr : std::pair(kr.second, kr.first);
    const auto [kbIn, kbOut] = toHd ? kb : std::pair(kb.second, kb.first);
    const Frame source = PictureFrame(Picture(toHd ? kFourccUYVY : kFourccHDYC, 202, 1), pixels);
    const Bytes result = PictureOf(*Convert(source, {{.fourcc = toHd ? kFourccHDYC : kFourccUYVY}}));
    // Four bytes hold two pixels with shared chroma. The second pixel's luma is enough: y cancels
    // out of blue - luma and red - luma, so the expected chroma is the same for either pixel.
    for (size_t i = 0; i < pixels.size(); i += 4) {
      const double y = (pixels[i + 3] - 16) / 219.0;
      const double blue = y + 2 * (1 - kbIn) * (pixels[i] - 128) / 224;
      const double red = y + 2 * (1 - krIn) * (pixels[i + 2] - 128) / 224;
      const double green = (y - krIn * red - kbIn * blue) / (1 - krIn - kbIn);
      const double luma = krOut * red + kbOut * blue + (1 - krOut - kbOut) * green;
      // Half a step is lost in rounding to a whole sample; the bound leaves little beyond that.
      ASSERT_NEAR(result[i], 128 + 112 * (blue - luma) / (1 - kbOut), 0.52);
      ASSERT_NEAR(result[i + 2], 128 + 112 * (red - luma) / (1 - krOut), 0.52);
      ASSERT_NEAR(result[i + 3], 16 + 219 * luma, 0.52);
    }
  }
}

TEST_F(Converter, LetterBoxesAndCrops) {
  // A 16:9 picture in a 4:3 frame of 576 rows fills 576 * 3 / 4 = 432 of them, which leaves 72
  // above and below: rows 72 to 503.
  const Frame boxed = Convert(Stripes(Picture(kFourccUYVY, 320, 180), {200}), {{.formatId = eMVF_PAL}});
  EXPECT_EQ(InfoOf(*boxed).videoFormat, MakeVideoFormatDesc(eMVF_PAL));
  EXPECT_THAT(
      (std::array{LumaAt(boxed, 0, 71), LumaAt(boxed, 0, 72), LumaAt(boxed, 719, 503), LumaAt(boxed, 719, 504)}),
      ElementsAre(16, 200, 200, 16));

  // The bars are just what a crop to the wide shape takes away.
  const Frame cropped = Convert(boxed, {{.formatId = eMVF_PAL_16x9}});
  EXPECT_THAT((std::array{LumaAt(cropped, 0, 0), LumaAt(cropped, 719, 575)}), ElementsAre(200, 200));

  // Now the whole 4:3 frame is kept within the wide one. It fills 720 * 3 / 4 = 540 columns, 90 to
  // 629. Row 300 lies clear of the bars made before.
  const Frame pillars = Convert(boxed, {{.formatId = eMVF_PAL_16x9, .scaleType = kScaleLetterBox}});
  EXPECT_THAT((std::array{LumaAt(pillars, 89, 300), LumaAt(pillars, 90, 300), LumaAt(pillars, 629, 300),
                          LumaAt(pillars, 630, 300)}),
              ElementsAre(16, 200, 200, 16));
}

TEST_F(Converter, KeepsFieldsApartAndInOrder) {
  // The top field is all 50 and the bottom all 200, so any mixing of fields gives a value between.
  // The field shown first must stay first: for a bottom-first result, 50 moves to the odd rows.
  const Frame source = Stripes(Picture(kFourccUYVY, 128, 96, kScanTopFirst), {50, 200});
  for (const int32_t scan : {kScanTopFirst, kScanBottomFirst}) {
    const Frame scaled = Convert(source, {Picture(kFourccUYVY, 80, 60, scan)});
    const int firstField = scan == kScanTopFirst ? 0 : 1;
    for (int y = 0; y < 59; ++y) ASSERT_NEAR(LumaAt(scaled, 40, y), y % 2 == firstField ? 50 : 200, 1) << y;
  }
}

TEST_F(Converter, HonoursTheScalingQuality) {
  const Frame source = Stripes(Picture(kFourccUYVY, 32, 32), {50, 200});
  const FormatDescriptor half{Picture(kFourccUYVY, 16, 16)};
  // Halving the rows with a filter averages 50 and 200 to 125, whereas quality 1 must pick one of
  // them. The other options in the strings must not disturb this.
  EXPECT_NEAR(LumaAt(Convert(source, half, u"scaling_quality='auto' rate='1.0'"), 8, 8), 125, 2);
  EXPECT_THAT(LumaAt(Convert(source, half, u"a=b scaling_quality='1'"), 8, 8), testing::AnyOf(50, 200));
}

TEST_F(Converter, LeavesAloneWhatMatchesOrIsNotAskedFor) {
  const AudioFormatDesc stereo{2, 48000, 24};
  const Frame source = PictureFrame(Picture(kFourccUYVY, 32, 32));
  const FrameTimeRecord time{.start = 5, .stop = 9, .flags = kFrameLast};
  source->SetTime(&time);
  // Six bytes are one sample of 24 bits for each of two channels.
  source->SetAudio(&stereo, 6, RandomBytes(6, 1).data());
  source->SetNamedText(u"title", u"kept");

  for (const FormatDescriptor& request :
       {FormatDescriptor(), {{.formatId = eMVF_Disabled}, {.channels = -1}}, {{.rate = 50}, stereo}}) {
    const Frame converted = Convert(source, request);
    // The same address shows that the picture was passed on, not converted into new memory.
    EXPECT_EQ(InfoOf(*converted).video, InfoOf(*source).video);
    EXPECT_EQ(InfoOf(*converted).videoFormat.rate, request.video.rate);
    EXPECT_EQ(InfoOf(*converted).time, time);
    EXPECT_EQ(AudioOf(*converted), RandomBytes(6, 1));
    EXPECT_EQ(converted->GetNamedText(u"title", Bstr().Put()), S_OK);
  }

  // An unsupported layout, a negative width, a size whose product overflows and an unknown format
  // must each fail without leaving a frame.
  for (const VideoFormatDesc& impossible : {Picture(kFourccNV12, 32, 32), Picture(kFourccUYVY, -8, 8),
                                            Picture(kFourccRGB32, INT32_MAX, INT32_MIN), VideoFormatDesc{99}}) {
    Frame converted;
    EXPECT_EQ(TryConvert(source, {impossible}, converted), kErrUnsupportedFormat);
    EXPECT_FALSE(converted);
  }
}

TEST_F(Converter, ResamplesAToneWithoutASeam) {
  const auto tone = [](double sample, double rate) {
    return 0.5 * std::sin(2 * std::numbers::pi * 997 * sample / rate);
  };
  const auto convertBlock = [&](int first, uint32_t flags) {
    std::vector<int16_t> block;
    // Each channel peaks at 16384 * 0.5 = 8192, or 0.25 of full scale, so the two add up to the
    // tone's own 0.5.
    for (int i = first; i < first + 1601; ++i) block.insert(block.end(), 2, std::lround(16384 * tone(i, 48000)));
    const Frame frame = AudioFrame({2, 48000, 16}, block);
    const FrameTimeRecord time{.flags = flags};
    frame->SetTime(&time);
    return SamplesOf<float>(Convert(frame, {.audio = {1, 44100, kFloatSamples}}));
  };

  // Must be the converter's first block, since the restart at the end is compared with it.
  const std::vector<float> opening = convertBlock(0, 0);
  std::vector<float> stream = opening;
  for (int frame = 1; frame < 10; ++frame) std::ranges::copy(convertBlock(frame * 1601, 0), std::back_inserter(stream));
  // The resampler holds back 32 input samples: 15978 * 44100 / 48000 gives about 14680.
  EXPECT_NEAR(stream.size(), (16010 - 32) * 44100.0 / 48000, 1);
  for (size_t i = 64; i < stream.size(); ++i) ASSERT_NEAR(stream[i], 0.98 * tone(i, 44100), 2e-4) << i;
  // The flag must drop what ten blocks have left behind, so the output equals that of a new
  // converter.
  EXPECT_EQ(convertBlock(0, kFrameDiscontinuity), opening);
}

}  // namespace
}  // namespace drevo::test
