#include "decoders/output/picture_converter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media/format/video_format.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/demuxed.h"
#include "support/guarded_buffer.h"

namespace drevo::test {
namespace {

constexpr PictureOptions kUsual = {.labelBt709 = true};

struct Converted {
  uint8_t At(int y, int byte) const { return pixels[y * video.rowBytes + byte]; }

  VideoFormatDesc video;
  Bytes pixels;
};

/// Fails the test when a byte outside the rows is written.
Converted Convert(const AVFrame& picture, const PictureOptions& options = kUsual) {
  const VideoFormatDesc video = PictureConverter::Describe(picture, options);
  const GuardedImage out(video.rowBytes, RowCount(video), {.padding = 16});
  static PictureConverter converter;  // Shared, so that a scaler kept for another picture would show.
  EXPECT_EQ(converter.Convert(picture, options, out.Data(), out.Step()), S_OK);
  return {video, out.Pixels()};
}

/// A picture of noise whose planes end where their last row does.
class Noise {
 public:
  Noise(AVPixelFormat format, int width, int height) {
    picture_->format = format;
    picture_->width = width;
    picture_->height = height;
    av_image_fill_linesizes(picture_->linesize, format, width);
    const int chromaRows = AV_CEIL_RSHIFT(height, av_pix_fmt_desc_get(format)->log2_chroma_h);
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
      planes_[plane] = RandomBytes(picture_->linesize[plane] * (plane == 0 ? height : chromaRows), plane + 1);
      picture_->data[plane] = planes_[plane].data();
    }
  }

  AVFrame& operator*() const { return *picture_; }
  AVFrame* operator->() const { return picture_.get(); }
  uint8_t At(int plane, int y, int byte) const { return picture_->data[plane][y * picture_->linesize[plane] + byte]; }

 private:
  Bytes planes_[3];
  AVFramePtr picture_ = MakeAVFrame();
};

double Psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 0;
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) squares += std::pow(a[i] - b[i], 2);
  return 10 * std::log10(255.0 * 255 * a.size() / squares);
}

TEST(PictureConverter, MatchesFFmpegForEveryKindOfSource) {
  constexpr double kExact = INFINITY;
  struct Case {
    const char* source;
    uint32_t fourcc;
    const char* reference;
    double decibels;
    bool bt709 = false;
    int width = 96;
  };
  const Case cases[] = {
      {"yuv420p", kFourccUYVY, "uyvy422", kExact},
      {"yuv420p", kFourccHDYC, "uyvy422", kExact, true, 90},
      {"yuv422p", kFourccYUY2, "yuyv422", kExact},
      {"yuv422p", kFourccHDYC, "uyvy422", kExact, true, 90},
      {"yuv411p", kFourccUYVY, "uyvy422", kExact},
      {"nv12", kFourccUYVY, "uyvy422", kExact},
      {"yuyv422", kFourccYUY2, "yuyv422", kExact, true},
      {"uyvy422", kFourccHDYC, "uyvy422", kExact, true},
      {"bgr24", kFourccRGB32, "bgra", kExact, false, 90},
      {"rgba", kFourccARGB32, "bgra", kExact},
      {"bgra", kFourccARGB32, "bgra", kExact},
      {"rgb555le", kFourccYUY2, "yuyv422", 40},
      {"rgb565le", kFourccYUY2, "yuyv422", 40},
      {"yuv422p10le", kFourccHDYC, "uyvy422", 48, false, 90},
      {"yuv420p10le", kFourccHDYC, "uyvy422", 40},
      {"yuv444p", kFourccHDYC, "uyvy422", 40, true, 90},
      {"rgb24", kFourccRGB32, "bgra", 40, false, 90},
      {"yuva420p", kFourccARGB32, "bgra", 40, false, 90},
      {"yuva444p10le", kFourccARGB32, "bgra", 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << (c.bt709 ? " 709" : ""));
    // Where chroma is repeated, any detail will do; where it is filtered, two filters agree only on a soft picture.
    const std::string size = std::to_string(c.width) + "x64";
    const std::string source = c.decibels == kExact ? "testsrc2=s=" + size + ",noise=alls=60"
                                                    : "smptebars=s=" + size + ",format=yuv444p,gblur=sigma=4";
    const Path clip =
        MakeWithFfmpeg("a.nut", "-f lavfi -i " + source + " -frames 1 -c:v rawvideo -pix_fmt " + c.source);
    Bytes planes = DecodeVideoWithFfmpeg(clip, c.source);

    const AVFramePtr picture = MakeAVFrame();
    picture->format = av_get_pix_fmt(c.source);
    picture->width = c.width;
    picture->height = 64;
    planes.resize(planes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    av_image_fill_arrays(picture->data, picture->linesize, planes.data(), av_get_pix_fmt(c.source), c.width, 64, 1);
    if (c.bt709) picture->color_primaries = AVCOL_PRI_BT709;
    if (c.bt709) picture->colorspace = AVCOL_SPC_BT709;
    const Converted out = Convert(*picture);

    const bool rgb = IsRGBVideoFormat(c.fourcc);
    EXPECT_EQ(
        out.video,
        (VideoFormatDesc{
            .fourcc = c.fourcc, .width = c.width, .height = rgb ? -64 : 64, .rowBytes = c.width * (rgb ? 4 : 2)}));
    std::string filter =
        c.decibels == kExact ? "-vf scale=flags=neighbor+accurate_rnd+bitexact" : "-vf scale=flags=fast_bilinear";
    if (rgb && c.bt709) filter += ":in_color_matrix=bt709";
    if (!rgb) filter += ",format=yuv422p";
    EXPECT_GE(Psnr(out.pixels, DecodeVideoWithFfmpeg(clip, c.reference, filter)), c.decibels);
  }
}

TEST(PictureConverter, KeepsFieldsApartAndRepeatsTheEdgesThatChromaDoesNotCover) {
  struct Case {
    AVPixelFormat format;
    ImageSize size;
    bool interlaced;
    ImageSize covered;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, {37, 21}, false, {36, 20}}, {AV_PIX_FMT_YUV420P, {36, 22}, true, {36, 20}},
      {AV_PIX_FMT_NV12, {35, 23}, true, {34, 20}},     {AV_PIX_FMT_YUV411P, {39, 19}, true, {36, 19}},
      {AV_PIX_FMT_YUV422P, {33, 5}, true, {32, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(av_get_pix_fmt_name(c.format));
    const Noise in(c.format, c.size.width, c.size.height);
    in->interlaced_frame = c.interlaced;
    in->color_primaries = AVCOL_PRI_BT709;
    const AVPixFmtDescriptor& layout = *av_pix_fmt_desc_get(c.format);

    Bytes expected;
    for (int row = 0; row < c.size.height; ++row) {
      const int y = std::min(row, c.covered.height - 1);
      const int chromaY = layout.log2_chroma_h == 0 ? y : c.interlaced ? y / 4 * 2 + y % 2 : y / 2;
      for (int column = 0; column < (c.size.width + 1) / 2 * 2; ++column) {
        const int x = std::min(column, c.covered.width - 1);
        const AVComponentDescriptor& chroma = layout.comp[1 + column % 2];
        expected.push_back(in.At(chroma.plane, chromaY, (x >> layout.log2_chroma_w) * chroma.step + chroma.offset));
        expected.push_back(in.At(0, y, x));
      }
    }
    EXPECT_TRUE(Convert(*in).pixels == expected);
  }
}

TEST(PictureConverter, RoundsTenBitsAndSaturates) {
  const Noise in(AV_PIX_FMT_YUV422P10LE, 38, 30);
  for (int plane = 0; plane < 3; ++plane) {
    for (int byte = 1; byte < in->linesize[plane] * 29; byte += 2) in->data[plane][byte] &= 3;  // One row overshoots.
  }
  const Converted out = Convert(*in);
  for (int y = 0; y < 30; ++y) {
    for (int byte = 0; byte < out.video.rowBytes; ++byte) {
      const int plane = byte % 2 ? 0 : 1 + byte % 4 / 2;
      const int x = plane == 0 ? byte / 2 : byte / 4;
      const int sample = in.At(plane, y, 2 * x) | in.At(plane, y, 2 * x + 1) << 8;
      ASSERT_EQ(out.At(y, byte), std::min(std::lround(sample / 4.0), 255L)) << y << " " << byte;
    }
  }
}

TEST(PictureConverter, ScalesFullRangeLumaOnlyWhenAsked) {
  for (const auto& [format, gain] : {std::pair{AV_PIX_FMT_YUVJ420P, 220}, {AV_PIX_FMT_YUVJ422P, 219}}) {
    const Noise in(format, 48, 20);
    in->color_range = AVCOL_RANGE_JPEG;
    const Converted scaled = Convert(*in, {.toStudioRange = true});
    const Converted plain = Convert(*in, {});
    const size_t lumaByte = plain.video.fourcc == kFourccYUY2 ? 0 : 1;
    EXPECT_EQ(plain.pixels[lumaByte], in.At(0, 0, 0));
    for (size_t i = 0; i < plain.pixels.size(); ++i) {
      const uint8_t value = plain.pixels[i];
      ASSERT_NEAR(scaled.pixels[i], i % 2 == lumaByte ? 16 + value * gain / 256.0 : value, 0.5);
    }

    in->color_range = AVCOL_RANGE_MPEG;
    EXPECT_TRUE(Convert(*in, {.toStudioRange = true}).pixels == plain.pixels);
  }
}

TEST(PictureConverter, KeepsBottomUpRgbBottomUpAndPremultiplies) {
  const Noise in(AV_PIX_FMT_RGBA, 7, 11);
  in->data[0] += 10 * in->linesize[0];
  in->linesize[0] = -in->linesize[0];
  const Converted out = Convert(*in, {.premultiply = true});
  ASSERT_EQ(out.video.height, 11);
  ASSERT_EQ(out.video.width, 7);
  for (int y = 0; y < 11; ++y) {
    for (int byte = 0; byte < 28; ++byte) {
      const int pixel = byte / 4 * 4;
      const int alpha = in.At(0, y, pixel + 3);
      ASSERT_EQ(out.At(10 - y, byte), byte % 4 == 3 ? alpha : in.At(0, y, pixel + 2 - byte % 4) * alpha / 255);
    }
  }
}

TEST(PictureConverter, FillsPicturesSmallerThanAChromaCellAndRefusesWhatItCannotRead) {
  InitMediaLibrariesOnce();
  for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV444P}) {
    const ComPtr<MFrameFFM> frame = MFrameFFM::Create();
    ASSERT_EQ(frame->AllocPicture({.width = 3, .height = 1}, format), S_OK);
    std::fill_n(frame->Av().buf[0]->data, frame->Av().buf[0]->size, 100);
    for (const uint8_t byte : Convert(frame->Av()).pixels) EXPECT_NEAR(byte, 100, 1);
  }

  const Noise in(AV_PIX_FMT_GRAY8, 4, 4);
  in->format = AV_PIX_FMT_VAAPI;
  EXPECT_EQ(PictureConverter().Convert(*in, kUsual, nullptr, 0), E_OUTOFMEMORY);
}

}  // namespace
}  // namespace drevo::test
