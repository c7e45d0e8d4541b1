/*
 * Checks the conversions between packed, planar and semi-planar YCbCr layouts against the output
 * of ffmpeg, and the one from RGB555 against formulas written out here. A Format describes the
 * planes of a layout, a Picture cuts the top left part of a raw picture into guarded images, and a
 * Conversion row ties a kernel to its two formats. The parameterised tests run over all rows of
 * that table. ffmpeg has to be available, since MatchesFfmpeg calls it for the expected pixels.
 */
#include "primitives/vector/ycbcr.h"

#include <algorithm>

#include "support/command.h"
#include "support/guarded_buffer.h"
#include "support/simd_levels.h"

namespace drevo::test {
namespace {

/// A plane has `bytes` for every `columns` by `rows` pixels.
struct PlaneShape {
  // The defaults describe a full-size plane with one byte per pixel, which the formats below write
  // as {}. {4, 2} means four bytes for two pixels side by side, and {1, 2, 2} one byte for a block
  // of two by two.
  int bytes = 1;
  int columns = 1;
  int rows = 1;
};

struct Format {
  const char* name;  ///< As ffmpeg knows it.
  std::vector<PlaneShape> planes;
};

const Format kYuyv = {"yuyv422", {{4, 2}}};
const Format kUyvy = {"uyvy422", {{4, 2}}};
const Format k422 = {"yuv422p", {{}, {1, 2}, {1, 2}}};
const Format k420 = {"yuv420p", {{}, {1, 2, 2}, {1, 2, 2}}};
const Format k411 = {"yuv411p", {{}, {1, 4}, {1, 4}}};
const Format kNv12 = {"nv12", {{}, {2, 2, 2}}};

struct Planes {
  // Swaps the second and third plane together with their steps. The formats list Cb before Cr as
  // ffmpeg does, while two of the kernels below take Cr first.
  Planes CrFirst() const { return {{data[0], data[2], data[1]}, {step[0], step[2], step[1]}}; }

  // Entries beyond the planes of a format stay null with step 0. The array has room for three
  // planes, so Pointers needs a format with no more than that.
  uint8_t* data[3] = {};
  int32_t step[3] = {};
};

/// The top left `size` of a picture of `whole` that `raw` holds plane after plane.
class Picture {
 public:
  // Walks the raw bytes with the row length of the whole picture but copies just the part inside
  // `size`. The division comes first, so an incomplete group of pixels is dropped: 7 pixels of
  // yuyv422 give 7 / 2 * 4 = 12 bytes.
  Picture(const Format& format, const Bytes& raw, ImageSize whole, ImageSize size, ImageLayout layout) {
    const uint8_t* plane = raw.data();
    for (const PlaneShape& shape : format.planes) {
      const size_t wholeRow = whole.width / shape.columns * shape.bytes;
      const size_t row = size.width / shape.columns * shape.bytes;
      const GuardedImage& image = images_.emplace_back(row, size.height / shape.rows, layout);
      for (int y = 0; y < size.height / shape.rows; ++y) std::copy_n(plane + y * wholeRow, row, image.Row(y));
      // Skips the whole plane, not the part that was copied, or the next plane would be read from
      // the wrong place.
      plane += wholeRow * (whole.height / shape.rows);
    }
  }

  // The pointers lead into images_, so the Picture must outlive their use.
  Planes Pointers() const {
    Planes planes;
    for (size_t i = 0; i < images_.size(); ++i) {
      planes.data[i] = images_[i].Data();
      planes.step[i] = images_[i].Step();
    }
    return planes;
  }

  std::vector<Bytes> Pixels() const {
    std::vector<Bytes> planes;
    for (const GuardedImage& image : images_) planes.push_back(image.Pixels());
    return planes;
  }

 private:
  std::vector<GuardedImage> images_;
};

// Holds its formats by reference, which works because they are constants at namespace scope. The
// lambdas in `run` capture nothing and so convert to plain function pointers.
struct Conversion {
  const char* name;
  const Format& from;
  const Format& to;
  SimdStatus (*run)(Planes src, Planes dst, ImageSize size);
  ImageSize unit = {2, 1};  ///< The size is rounded down to multiples of this.
  // What the kernel answers when the width is fine but the height rounds down to zero; two rows of
  // the table expect kOk instead.
  SimdStatus withoutRows = SimdStatus::kBadSize;
};

// The packed formats have a single plane, so *s.data and *s.step are simply its pointer and its
// step.
const Conversion kConversions[] = {
    {"YuyvToUyvy", kYuyv, kUyvy,
     [](Planes s, Planes d, ImageSize n) { return ConvertYuyvToUyvy_8u(*s.data, *s.step, *d.data, *d.step, n); }},
    {"Planar422ToYuyv", k422, kYuyv,
     [](Planes s, Planes d, ImageSize n) { return ConvertPlanar422ToYuyv_8u(s.data, s.step, *d.data, *d.step, n); }},
    {"YuyvToPlanar422", kYuyv, k422,
     [](Planes s, Planes d, ImageSize n) { return ConvertYuyvToPlanar422_8u(*s.data, *s.step, d.data, d.step, n); }},
    {"UyvyToPlanar422",
     kUyvy,
     k422,
     [](Planes s, Planes d, ImageSize n) { return ConvertUyvyToPlanar422_8u(*s.data, *s.step, d.data, d.step, n); },
     {2, 1},
     SimdStatus::kOk},
    {"Nv12ToUyvy",
     kNv12,
     kUyvy,
     [](Planes s, Planes d, ImageSize n) {
       return ConvertNv12ToUyvy_8u(s.data[0], s.step[0], s.data[1], s.step[1], *d.data, *d.step, n);
     },
     {2, 2}},
    {"Planar420ToUyvy",
     k420,
     kUyvy,
     [](Planes s, Planes d, ImageSize n) {
       // The two temporaries from CrFirst live until the end of the full expression, so their
       // arrays stay valid throughout the call.
       return ConvertPlanar420ToPacked422_8u(s.CrFirst().data, s.CrFirst().step, *d.data, *d.step, n);
     },
     {2, 2}},
    {"Planar411ToYuyv",
     k411,
     kYuyv,
     [](Planes s, Planes d, ImageSize n) {
       return ConvertPlanar411ToPacked422_8u(s.CrFirst().data, s.CrFirst().step, *d.data, *d.step, n);
     },
     {4, 1},
     SimdStatus::kOk},
};

class YcbcrLayout : public testing::TestWithParam<Conversion> {};

TEST_P(YcbcrLayout, MatchesFfmpeg) {
  const Conversion& conversion = GetParam();
  constexpr ImageSize kWhole = {704, 288};  // Large enough for streaming stores.
  size_t rawBytes = 0;
  // Adds up the planes: 704 by 288 in yuv420p takes 202752 + 2 * 50688 = 304128 bytes.
  for (const PlaneShape& p : conversion.from.planes)
    rawBytes += kWhole.width / p.columns * p.bytes * kWhole.height / p.rows;
  const Bytes source = RandomBytes(rawBytes, 1);
  const ScratchDir dir;
  // The neighbor flag makes ffmpeg repeat or drop chroma samples instead of blending them, so the
  // result can be compared byte for byte.
  const Bytes expected = Ffmpeg(std::string("-f rawvideo -s 704x288 -pix_fmt ") + conversion.from.name + " -i " +
                                Quote(dir.Write("in.raw", source)) + " -sws_flags neighbor -f rawvideo -pix_fmt " +
                                conversion.to.name + " -");
  // All target formats are 4:2:2 and take two bytes per pixel, packed or planar. A failed ffmpeg
  // run without output also stops here.
  ASSERT_EQ(expected.size(), size_t{2} * kWhole.width * kWhole.height);
  const Bytes blank(expected.size());

  // The buffers hold only the pixels that may be touched, so their guards catch a size that is not rounded down.
  const auto check = [&](ImageSize size, ImageLayout from, ImageLayout to) {
    const ImageSize used = {size.width - size.width % conversion.unit.width,
                            size.height - size.height % conversion.unit.height};
    const Picture src(conversion.from, source, kWhole, used, from);
    const Picture dst(conversion.to, blank, kWhole, used, to);
    // Passes the size as it came, not the rounded one, because the rounding is the kernel's own
    // work. A height of 3 with a unit of 2 must fill two rows.
    ASSERT_EQ(conversion.run(src.Pointers(), dst.Pointers(), size), SimdStatus::kOk);
    // Cuts the expected picture with the same class but the default layout, so offset, padding and
    // row direction do not take part in the comparison.
    ASSERT_TRUE(dst.Pixels() == Picture(conversion.to, expected, kWhole, used, {}).Pixels())
        << size.width << " by " << size.height;
  };
  ForEachSimdLevel([&] {
    check({700, kWhole.height}, {.offset = 3}, {.padding = 8});
    check(kWhole, {}, {.offset = 8});
    // Starts at the smallest width that converts anything. Heights run from 2 to 5, and the layout
    // values repeat with different periods, so many combinations of width and layout occur.
    for (int width = conversion.unit.width; width <= 100; ++width) {
      const size_t w = width;
      check({width, 2 + width % 4}, {w % 16, w % 5, width % 3 == 0}, {w * 7 % 16, w % 7, width % 5 == 0});
    }
  });
}

TEST_P(YcbcrLayout, RejectsNullPlanesThenEmptySizes) {
  const Conversion& conversion = GetParam();
  const GuardedVector<uint8_t> nothing(0);
  const Planes valid = {{nothing.Data(), nothing.Data(), nothing.Data()}};
  // Removes one plane at a time while the size is zero. A missing plane that the format uses must
  // be reported before the size; one that it does not use is ignored, which leaves kBadSize.
  for (size_t plane = 0; plane < 3; ++plane) {
    Planes broken = valid;
    broken.data[plane] = nullptr;
    const auto expected = [&](const Format& format) {
      return plane < format.planes.size() ? SimdStatus::kNullPointer : SimdStatus::kBadSize;
    };
    EXPECT_EQ(conversion.run(broken, valid, {}), expected(conversion.from));
    EXPECT_EQ(conversion.run(valid, broken, {}), expected(conversion.to));
  }
  // One pixel less than the unit rounds down to no columns, which all conversions refuse. Too few
  // rows are answered per conversion.
  EXPECT_EQ(conversion.run(valid, valid, {conversion.unit.width - 1, 8}), SimdStatus::kBadSize);
  EXPECT_EQ(conversion.run(valid, valid, {8, conversion.unit.height - 1}), conversion.withoutRows);
}

INSTANTIATE_TEST_SUITE_P(Vector, YcbcrLayout, testing::ValuesIn(kConversions),
                         [](const auto& row) { return row.param.name; });

/// The first `narrowPixels` take the 16-bit formula.
void AppendRgb555Row(const uint8_t* row, int width, int narrowPixels, Bytes& out) {
  // Joins two bytes, low one first, and takes a five-bit field times 8, so 31 becomes 248.
  const auto field = [&](int x, int shift) { return ((row[2 * x] | row[2 * x + 1] << 8) >> shift & 31) * 8; };
  for (int x = 0; x < width; ++x) {
    // Chroma is shared by two neighbours: x ^ 1 pairs 0 with 1 and 2 with 3. The last pixel of an
    // odd row pairs with itself: for width 3, x = 2 gives min(3, 2) = 2.
    const int other = std::min(x ^ 1, width - 1);
    const int r = field(x, 10), g = field(x, 5), b = field(x, 0);
    const int sr = r + field(other, 10), sg = g + field(other, 5), sb = b + field(other, 0);
    if (x < narrowPixels) {
      // Shifts each product before adding, as arithmetic in 16 bits requires, so low bits are lost
      // earlier than in the formula below. Black gives 2112 >> 7 = 16 here and 1081344 >> 16 = 16
      // there.
      out.push_back(((8422 * r >> 8) + (16515 * g >> 8) + (3212 * b >> 8) + 2112) >> 7);
      out.push_back(x % 2 == 0 ? ((28770 * sb >> 11) - (9699 * sr >> 11) - (19071 * sg >> 11) + 8200) >> 6
                               : ((28770 * sr >> 11) - (24117 * sg >> 11) - (4653 * sb >> 11) + 8200) >> 6);
    } else {
      // Even pixels carry Cb and odd ones Cr. The inputs are sums of two pixels, so the shift is
      // 17 where luma has 16. For grey the products cancel and (2^24 + 2^14) >> 17 leaves 128.
      const int chroma = x % 2 == 0 ? 28770 * sb - 19071 * sg - 9699 * sr : 28770 * sr - 24117 * sg - 4653 * sb;
      out.push_back((16843 * r + 33030 * g + 6423 * b + 1081344) >> 16);
      out.push_back((chroma + (1 << 24) + (1 << 14)) >> 17);
    }
  }
}

TEST(Rgb555, AppliesEachFormulaToItsOwnPixels) {
  constexpr int kRows = 200;  // The formulas disagree on about one pixel in 60.
  // The second number says how many pixels from the left take the 16-bit formula. Of 24 pixels the
  // first 8 do and the other 16 do not; of 23 none do. On the generic level it is 0 for all
  // widths.
  const std::pair<int, int> widthAndNarrowPixels[] = {{2, 0},  {3, 0},   {7, 0},   {8, 8},   {16, 0},  {23, 0},
                                                      {24, 8}, {33, 32}, {40, 40}, {48, 32}, {63, 40}, {128, 128}};
  ForEachSimdLevel([&] {
    for (const auto& [width, narrowPixels] : widthAndNarrowPixels) {
      const GuardedImage src(RandomBytes(2 * width * kRows, width), kRows, {.offset = 1, .bottomUp = width % 2 == 1});
      const GuardedImage dst(2 * width, kRows, {.offset = 5, .padding = 3});
      Bytes expected;
      for (int y = 0; y < kRows; ++y) {
        AppendRgb555Row(src.Row(y), width, SimdCpuLevel() == SimdLevel::kGeneric ? 0 : narrowPixels, expected);
      }
      ASSERT_EQ(ConvertRgb555ToYuyv_8u(src.Data<uint16_t>(), src.Step(), dst.Data(), dst.Step(), {width, kRows}),
                SimdStatus::kOk);
      ASSERT_EQ(dst.Pixels(), expected) << "width " << width;
    }
  });
  // A null destination is reported before the size. A single pixel is refused, although an odd
  // width such as 3 converts.
  uint16_t pixel = 0;
  uint8_t out[2];
  EXPECT_EQ(ConvertRgb555ToYuyv_8u(&pixel, 2, nullptr, 2, {1, 1}), SimdStatus::kNullPointer);
  EXPECT_EQ(ConvertRgb555ToYuyv_8u(&pixel, 2, out, 2, {1, 1}), SimdStatus::kBadSize);
}

}  // namespace
}  // namespace drevo::test
