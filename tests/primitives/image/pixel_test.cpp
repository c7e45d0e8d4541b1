/*
 * Checks the pixel operations against formulas that give every output byte from the picture before
 * and, for copies, from a source. AllOperations gathers each call with its formula in a table.
 * ExpectFormula works out the expected picture once and then runs the call on a fresh guarded
 * image at each SIMD level, over many widths, alignments and directions. The same table drives the
 * check of refused arguments. Separate tests cover the choice of streaming stores, every pair of
 * colour and alpha, and agreement with FFmpeg.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "primitives/image/pixel/channels.h"
#include "primitives/image/pixel/constant_arithmetic.h"
#include "primitives/image/pixel/copy.h"
#include "primitives/image/pixel/fill.h"
#include "primitives/image/pixel/image_streaming.h"
#include "primitives/image/pixel/mirror.h"
#include "primitives/image/pixel/premultiply.h"
#include "support/command.h"
#include "support/guarded_buffer.h"
#include "support/simd_levels.h"

namespace drevo::test {
namespace {

using enum SimdStatus;

constexpr uint8_t kColour[] = {200, 0, 1, 77};
// Not a permutation: channel 0 is used twice and channel 1 dropped, so working in place goes wrong
// if a channel is written before it has been read for the last time.
constexpr int32_t kOrder[] = {3, 0, 0, 2};
constexpr MirrorAxis kAxes[] = {MirrorAxis::kHorizontal, MirrorAxis::kVertical, MirrorAxis::kBoth};

struct Arguments {
  const uint8_t* src;
  int32_t srcStep;
  uint8_t* image;
  int32_t step;
  ImageSize size;
};

/// What an operation's formula may read to tell byte `k` of the pixel at (x, y).
struct Place {
  // Both pictures are packed without padding and held by reference, so a Place must not outlive
  // them.
  const Bytes& before;
  const Bytes& source;
  ImageSize size;
  int pixelBytes;
  int x, y, k;

  // Always reads the picture as it was before the call, even where the operation overwrites its
  // input. With 4-byte pixels and width 7, At(2, 1, 3) is byte (7 + 2) * 4 + 3 = 39.
  int At(int column, int row, int byte) const { return before[(row * size.width + column) * pixelBytes + byte]; }
  int Old() const { return At(x, y, k); }
  // `sourceBytes` may be less than `pixelBytes`; the formula must then not ask for a `k` that the
  // source lacks.
  int Source(int sourceBytes) const { return source[(y * size.width + x) * sourceBytes + k]; }
};

struct Operation {
  std::string name;
  int pixelBytes;
  std::function<SimdStatus(const Arguments&)> run;
  std::function<int(const Place&)> formula;
  // 0 means that the operation reads no source; the test of refused arguments then leaves out the
  // null source.
  int sourceBytes = 0;
  bool takesNegativeStep = true;
};

int Scaled(int value, int scale) {
  // Multiplies by 2 to the power of -scale, rounds halves to even and caps at 255: 5 at scale 1 is
  // 2.5 and gives 2. The clamp comes before the minus sign because INT32_MIN cannot be negated.
  return static_cast<int>(std::min(255.0, std::nearbyint(std::ldexp(value, -std::clamp(scale, -99, 99)))));
}

SimdStatus Mirror(int pixelBytes, uint8_t* image, int32_t step, ImageSize size, MirrorAxis axis) {
  // The step stays in bytes although the pointer is to 16-bit pixels.
  if (pixelBytes == 2) return MirrorImage_16u_C1(reinterpret_cast<uint16_t*>(image), step, size, axis);
  return (pixelBytes == 3 ? MirrorImage_8u_C3 : MirrorImage_8u_C4)(image, step, size, axis);
}

void AddMirrors(std::vector<Operation>& table) {
  for (const int bytes : {2, 3, 4}) {
    for (const MirrorAxis axis : kAxes) {
      // The lambdas capture by value, since the table outlives both loop variables.
      table.push_back({"mirror about " + std::to_string(static_cast<int>(axis)), bytes,
                       [=](auto& a) { return Mirror(bytes, a.image, a.step, a.size, axis); },
                       [=](auto& p) {
                         // The axis is the line that the picture is turned about: kHorizontal
                         // keeps the columns and swaps the rows, kVertical does the reverse. In a
                         // picture 7 wide, column 2 then takes its byte from column 4.
                         return p.At(axis == MirrorAxis::kHorizontal ? p.x : p.size.width - 1 - p.x,
                                     axis == MirrorAxis::kVertical ? p.y : p.size.height - 1 - p.y, p.k);
                       }});
    }
  }
}

void AddArithmetic(std::vector<Operation>& table) {
  // The scales surround the points where results level off. At -8 any value but 0 reaches 255,
  // while at -7 a 1 still gives 128. The largest sum, 455, rounds to 1 at scale 9 and to 0 at 10;
  // the largest product, 51255, does so at 16 and 17.
  for (const int s : {INT32_MIN, -8, -7, -1, 0, 1, 2, 9, 10, 16, 17}) {
    const std::string add = "add, scale " + std::to_string(s);
    // The one-channel call is given 0x700 on top of its colour, but the formula adds only the
    // colour: bits above the low byte must not count.
    const auto sum = [=](auto& p) { return Scaled(p.Old() + kColour[p.k], s); };
    table.insert(
        table.end(),
        {{add, 1, [=](auto& a) { return AddImageConstant_8u_C1(0x700 + kColour[0], a.image, a.step, a.size, s); }, sum},
         {add, 3, [=](auto& a) { return AddImageConstant_8u_C3(kColour, a.image, a.step, a.size, s); }, sum},
         {add, 4, [=](auto& a) { return AddImageConstant_8u_C4(kColour, a.image, a.step, a.size, s); }, sum},
         {"multiply, scale " + std::to_string(s), 1,
          [=](auto& a) { return MultiplyImageByConstant_8u_C1(201, a.image, a.step, a.size, s); },
          [=](auto& p) { return Scaled(p.Old() * 201, s); }}});
  }
}

std::vector<Operation> AllOperations() {
  const auto colour = [](auto& p) { return kColour[p.k]; };
  const auto source = [](auto& p) { return p.Source(p.pixelBytes); };
  // "premultiply" and "copy three of four" leave byte 3 as it was, and "reorder" is the one entry
  // that is not run with a negative step.
  std::vector<Operation> table = {
      {"reorder", 4, [](auto& a) { return ReorderImageChannels_8u_C4(a.image, a.step, a.size, kOrder); },
       [](auto& p) { return p.At(p.x, p.y, kOrder[p.k]); }, 0, false},
      {"fill channel", 4, [](auto& a) { return FillImageChannel_8u_C4(9, a.image, a.step, a.size); },
       [](auto& p) { return p.k == 0 ? 9 : p.Old(); }},
      {"premultiply", 4, [](auto& a) { return PremultiplyImageAlpha_8u_AC4(a.image, a.step, a.size); },
       [](auto& p) { return p.k == 3 ? p.Old() : p.Old() * p.At(p.x, p.y, 3) / 255; }},
      {"fill", 1, [](auto& a) { return FillImage_8u_C1(kColour[0], a.image, a.step, a.size); }, colour},
      {"fill", 3, [](auto& a) { return FillImage_8u_C3(kColour, a.image, a.step, a.size); }, colour},
      {"fill", 4, [](auto& a) { return FillImage_8u_C4(kColour, a.image, a.step, a.size); }, colour},
      {"copy", 1, [](auto& a) { return CopyImage_8u_C1(a.src, a.srcStep, a.image, a.step, a.size); }, source, 1},
      {"copy", 2,
       [](auto& a) {
         return CopyImage_16u_C1(reinterpret_cast<const uint16_t*>(a.src), a.srcStep,
                                 reinterpret_cast<uint16_t*>(a.image), a.step, a.size);
       },
       source, 2},
      {"copy", 4, [](auto& a) { return CopyImage_8u_C4(a.src, a.srcStep, a.image, a.step, a.size); }, source, 4},
      {"copy three of four", 4, [](auto& a) { return CopyImage_8u_C3AC4(a.src, a.srcStep, a.image, a.step, a.size); },
       [](auto& p) { return p.k == 3 ? p.Old() : p.Source(3); }, 3}};
  AddMirrors(table);
  AddArithmetic(table);
  return table;
}

void ExpectFormula(const Operation& operation, ImageSize size, ImageLayout layout) {
  const int pixels = size.width * size.height;
  Bytes before = RandomBytes(pixels * operation.pixelBytes, size.width);
  std::ranges::replace_if(
      before, [](uint8_t byte) { return byte < 16; }, 0);  // The largest shifts keep only zeros.
  // Operations without a source still get one byte a pixel, so that a valid image can be built for
  // them.
  const Bytes source = RandomBytes(pixels * std::max(operation.sourceBytes, 1), size.width + 1);
  Bytes expected(before.size());
  for (int i = 0; i < std::ssize(expected); ++i) {
    const int pixel = i / operation.pixelBytes;
    // For width 7 and 3 bytes a pixel, byte 40 belongs to pixel 13, which is x 6, y 1, k 1.
    expected[i] = operation.formula(Place{before, source, size, operation.pixelBytes, pixel % size.width,
                                          pixel / size.width, i % operation.pixelBytes});
  }
  // The two offsets add up to 15, so source and image are never equally aligned to 16 bytes. The
  // source runs bottom-up at offsets 4, 9 and 14, where the image does not, so copies also meet
  // opposite directions.
  const GuardedImage src(source, size.height, {15 - layout.offset, layout.offset % 2, layout.offset % 5 == 4});
  ForEachSimdLevel([&] {
    // Built anew for each level, because the operation changes it in place.
    const GuardedImage image(before, size.height, layout);
    ASSERT_EQ(operation.run({src.Data(), src.Step(), image.Data(), image.Step(), size}), kOk);
    ASSERT_EQ(image.Pixels(), expected);
  });
}

void ExpectFormulaInAllShapes(const Operation& operation) {
  // No width or height goes below 2, since a mirror refuses a picture with a single column or row
  // across its axis. Height 3 adds a middle row that must stay in place.
  for (const int width : {2, 7, 17, 33, 67, 131}) {
    // HasFailure looks at the whole test, so after the first failure no further shape or operation
    // is run.
    for (size_t offset = 0; offset < 16 && !testing::Test::HasFailure(); ++offset) {
      SCOPED_TRACE(testing::Message() << operation.name << ", " << operation.pixelBytes << " bytes a pixel, width "
                                      << width << ", offset " << offset);
      const bool bottomUp = operation.takesNegativeStep && offset % 4 == 3;
      ExpectFormula(operation, {width, offset % 2 == 0 ? 3 : 2}, {offset, offset % 3, bottomUp});
    }
  }
}

TEST(PixelOperations, FollowTheirFormulas) {
  for (const Operation& operation : AllOperations()) ExpectFormulaInAllShapes(operation);
}

TEST(PixelOperations, StreamingWritesTheSameBytes) {
  for (const int bytes : {1, 3, 4}) {
    // Asks for streaming outright. The largest picture here has 131 * 3 * 4 = 1572 bytes, far
    // below the sizes at which the mode functions below choose it.
    const auto fill = [=](auto& a) {
      FillImageRows_8u(kColour, {a.image, a.step, size_t(bytes)}, a.size, StoreMode::kStreaming);
      return kOk;
    };
    const auto copy = [=](auto& a) {
      CopyImageRows_8u({a.src, a.srcStep, size_t(bytes)}, {a.image, a.step, size_t(bytes)}, a.size,
                       StoreMode::kStreaming);
      return kOk;
    };
    ExpectFormulaInAllShapes({"fill", bytes, fill, [](auto& p) { return kColour[p.k]; }});
    ExpectFormulaInAllShapes({"copy", bytes, copy, [](auto& p) { return p.Source(p.pixelBytes); }, bytes});
  }
}

TEST(PixelOperations, StreamOnlyWhatOutgrowsTheCache) {
  using enum SimdLevel;
  using enum StoreMode;
  constexpr int32_t kMiB = 1 << 20;
  const CacheSizes unknown;
  // Although this cache is 256 KiB, fills stream only beyond 512 KiB, so the threshold does not
  // simply follow the cache size.
  const CacheSizes tiny{kMiB / 4, kOk};
  const CacheSizes large{8 * kMiB, kOk, 8 * kMiB};
  EXPECT_EQ(ImageFillStoreMode(kMiB / 2, kAvx, tiny), kCached);
  EXPECT_EQ(ImageFillStoreMode(kMiB / 2 + 1, kAvx, tiny), kStreaming);
  EXPECT_EQ(ImageFillStoreMode(8 * kMiB - 1, kSse3, large), kCached);
  EXPECT_EQ(ImageFillStoreMode(8 * kMiB, kSse3, large), kStreaming);
  EXPECT_EQ(ImageFillStoreMode(8 * kMiB, kGeneric, large), kCached);
  EXPECT_EQ(ImageFillStoreMode(8 * kMiB, kAvx, unknown), kCached);
  // Without a known cache size a copy still streams beyond 1 MiB, while the fill above stays
  // cached.
  EXPECT_EQ(ImageCopyStoreMode(kMiB, kSse3, unknown), kCached);
  EXPECT_EQ(ImageCopyStoreMode(kMiB + 1, kSse3, unknown), kStreaming);
  EXPECT_EQ(ImageCopyStoreMode(4 * kMiB - 1, kSsse3, large), kCached);
  EXPECT_EQ(ImageCopyStoreMode(4 * kMiB, kSsse3, large), kStreaming);
}

TEST(PixelOperations, RefuseBadArgumentsInOrderAndWriteNothing) {
  const Bytes original = RandomBytes(16, 1);
  Bytes pixels = original;
  uint8_t* const image = pixels.data();
  for (const Operation& operation : AllOperations()) {
    SCOPED_TRACE(operation.name);
    // The size is bad as well, so the answer shows that pointers are checked first. The calls in
    // this loop must all be refused, which is why a four-byte colour can stand in for the source.
    EXPECT_EQ(operation.run({kColour, 8, nullptr, 8, {0, 0}}), kNullPointer);
    EXPECT_EQ(operation.run({kColour, 8, image, 8, {0, 2}}), kBadSize);
    EXPECT_EQ(operation.run({kColour, 8, image, 8, {2, -1}}), kBadSize);
    if (operation.sourceBytes == 0) continue;
    EXPECT_EQ(operation.run({nullptr, 8, image, 8, {0, 0}}), kNullPointer);
  }
  EXPECT_EQ(FillImage_8u_C3(nullptr, image, 8, {0, 0}), kNullPointer);
  EXPECT_EQ(AddImageConstant_8u_C4(nullptr, image, 8, {0, 0}, 0), kNullPointer);

  // An empty size is reported before a bad axis, but a bad axis before a picture too small to
  // mirror: 1 by 1 gives kBadMirrorAxis.
  EXPECT_EQ(MirrorImage_8u_C4(image, 8, {0, 2}, MirrorAxis{5}), kBadSize);
  for (const int axis : {-1, 3}) EXPECT_EQ(MirrorImage_8u_C4(image, 8, {1, 1}, MirrorAxis{axis}), kBadMirrorAxis);
  for (const MirrorAxis axis : kAxes) {
    // Has its own buffer because some of these calls succeed and write. Only the direction being
    // reversed needs two pixels, and kBoth needs two in each.
    uint8_t twoPixels[8] = {};
    EXPECT_EQ(MirrorImage_8u_C4(twoPixels, 8, {2, 1}, axis), axis == MirrorAxis::kVertical ? kOk : kBadSize);
    EXPECT_EQ(MirrorImage_8u_C4(twoPixels, 4, {1, 2}, axis), axis == MirrorAxis::kHorizontal ? kOk : kBadSize);
  }

  // Each call mends the fault reported before it, which gives the order: pointer, step, size,
  // channel.
  EXPECT_EQ(ReorderImageChannels_8u_C4(image, 0, {0, 0}, nullptr), kNullPointer);
  for (const int32_t bad : {-1, 4}) {
    const int32_t order[] = {1, 0, 2, bad};
    EXPECT_EQ(ReorderImageChannels_8u_C4(image, 0, {0, 2}, order), kBadStep);
    EXPECT_EQ(ReorderImageChannels_8u_C4(image, 8, {0, 2}, order), kBadSize);
    EXPECT_EQ(ReorderImageChannels_8u_C4(image, 8, {2, 2}, order), kBadChannel);
  }
  EXPECT_EQ(pixels, original);
}

TEST(PixelOperations, PremultiplyTruncatesEveryPair) {
  Bytes straight;
  Bytes expected;
  // The high byte of `pair` is alpha and the low byte the colour, so 65536 pixels cover every
  // combination. 0x02FE is 254 at alpha 2: 508 / 255 is 1.99 and must give 1, where rounding would
  // give 2.
  for (int pair = 0; pair < 1 << 16; ++pair) {
    const uint8_t alpha = pair >> 8;
    // All three colour channels get the same value, so each position meets every pair.
    straight.insert(straight.end(), 3, pair & 255);
    expected.insert(expected.end(), 3, (pair & 255) * alpha / 255);
    straight.push_back(alpha);
    expected.push_back(alpha);
  }
  ForEachSimdLevel([&] {
    Bytes pixels = straight;
    PremultiplyImageAlpha_8u_AC4(pixels.data(), 4 * 256, {256, 256});
    // Compared as a bool, so that a failure does not print two arrays of 262144 bytes.
    EXPECT_TRUE(pixels == expected);
  });
}

TEST(PixelOperations, MirrorsEqualFfmpegsFlips) {
  // The width has to be even, as YUYV keeps two pixels in four bytes.
  constexpr ImageSize kSize{70, 5};
  constexpr int32_t kRestoreYuyv[] = {0, 3, 2, 1};
  const ScratchDir scratch;
  const std::pair<std::string, int> kFormats[] = {{"gray16le", 2}, {"rgb24", 3}, {"bgra", 4}, {"yuyv422", 2}};
  for (const auto& [format, pixelBytes] : kFormats) {
    // FFmpeg reads and writes these raw frames without padding, so the step is exactly one row.
    const int32_t step = kSize.width * pixelBytes;
    const Bytes picture = RandomBytes(step * kSize.height, 7);
    Bytes mirrored;
    for (const MirrorAxis axis : kAxes) {
      // Taken afresh after each insertion, because growing may move the vector. The three pictures
      // are appended in the order of kAxes, which is also how the filter stacks them: vflip,
      // hflip, then both.
      uint8_t* image = &*mirrored.insert(mirrored.end(), picture.begin(), picture.end());
      const ScopedSimdLevel best(ScopedSimdLevel::Best());
      Mirror(pixelBytes, image, step, kSize, axis);
      // Turning YUYV round as 16-bit units makes Y0 U Y1 V into Y1 V Y0 U. Swapping bytes 1 and 3
      // of every four puts U and V back, and is done on an image half as wide. A flip of the rows
      // alone leaves the bytes within a row in order.
      if (format == "yuyv422" && axis != MirrorAxis::kHorizontal) {
        ReorderImageChannels_8u_C4(image, step, {kSize.width / 2, kSize.height}, kRestoreYuyv);
      }
    }
    EXPECT_EQ(mirrored,
              Ffmpeg("-f rawvideo -s 70x5 -pix_fmt " + format + " -i " + Quote(scratch.Write(format, picture)) +
                     " -filter_complex 'split=3[a][b][c];[a]vflip[v];[b]hflip[h];[c]hflip,vflip[t];"
                     "[v][h][t]vstack=3' -f rawvideo -pix_fmt " +
                     format + " -"))
        << format;
  }
}

}  // namespace
}  // namespace drevo::test
