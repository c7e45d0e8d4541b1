/*
 * Checks the DV decoder against FFmpeg. Generated pictures are encoded by FFmpeg into bare DV
 * frames, decoded by the engine into a YUY2 buffer, and compared sample by sample with the planes
 * that FFmpeg decodes, within the tolerance of each case. A second test feeds the packet decoder
 * whole packets of two systems and packets cut short, both one at a time and decoding ahead, and
 * checks which pictures come out and in what order.
 */
#include "decoders/dv/dv_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "primitives/dv/segment.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/simd_levels.h"

namespace drevo::test {
namespace {

// Encode puts the size and rate in place of the %. The il filter weaves the upper half of the
// picture into one field and the lower half into the other, so that neighbouring lines differ
// strongly.
constexpr char kNoisy[] = "testsrc2=%,noise=alls=12:allf=t,il=l=i:c=i";
constexpr char kFullContrastFields[] =
    "color=%,geq=lum='255*if(lt(mod(X/3+Y/17,2),1),eq(mod(Y,2),lt(mod(Y,8),4)),lt(mod(Y,8),4))':cb=128:cr=128";
// Each sample is 0 or 255 by chance. The format comes before geq so that chroma is drawn at 4:2:2
// too, and not scaled from something coarser.
constexpr char kFullContrastNoise[] =
    "color=%,format=yuv422p,geq='255*gt(random(0),.5)':'255*gt(random(1),.5)':'255*gt(random(2),.5)'";

struct Case {
  const char* name;
  int width, height;
  const char* rate;
  std::string pixelFormat;
  // The largest difference allowed in a single sample, luma or chroma.
  int tolerance;
  std::string source = kNoisy;
  int frames = 1;
};

// The test with changing systems takes entries 0 and 4 by index and expects 480 and 576 lines of
// them, so the order matters.
const Case kCases[] = {
    {"Consumer60", 720, 480, "30000/1001", "yuv411p", 1},
    {"Consumer50", 720, 576, "25", "yuv420p", 1},
    {"Pro25At50", 720, 576, "25", "yuv411p", 1},
    {"Pro50At60", 720, 480, "30000/1001", "yuv422p", 1},
    {"Pro50At50", 720, 576, "25", "yuv422p", 1},
    {"Hd1080At60", 1280, 1080, "30000/1001", "yuv422p", 5},
    {"Hd1080At50", 1440, 1080, "25", "yuv422p", 5},
    {"Hd720At60", 960, 720, "60000/1001", "yuv422p", 5, kNoisy, 2},
    {"Hd720At50", 960, 720, "50", "yuv422p", 5, kNoisy, 2},
    {"FieldsOfFullContrast", 720, 576, "25", "yuv420p", 1, kFullContrastFields},
    {"LargeHdSteps", 1440, 1080, "25", "yuv422p", 4, kFullContrastNoise},
};

Path Encode(const Case& c) {
  std::string source = c.source;
  // A source must hold a %, since replace throws where find gives npos. For Consumer50 the result
  // begins with testsrc2=s=720x576:r=25.
  source.replace(source.find('%'), 1, "s=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":r=" + c.rate);
  // The rawvideo muxer writes the frames back to back without a container, which lets the test cut
  // the file into equal parts.
  return MakeWithFfmpeg("frames.dv", "-f lavfi -i " + Quote(source) + " -frames:v " + std::to_string(c.frames) +
                                         " -pix_fmt " + c.pixelFormat +
                                         " -c:v dvvideo -threads 1 -flags +ildct -f rawvideo");
}

Bytes DecodeOwn(std::span<const uint8_t> frame, int threads, uint8_t background = 0xAA) {
  const DVFrameLayout layout = DVFrameLayout::Of(frame).value();
  CDVDecoderKV engine(threads);
  engine.Init();
  // The fill value stays visible wherever the engine writes nothing; two runs with different fills
  // then differ there.
  Bytes picture(2 * layout.width * layout.height, background);
  engine.DecodeFrame(layout, frame, picture.data(), 2 * layout.width);
  return picture;
}

/// The blocks of the frame's picture segments whose codes do not close with an end of block.
int BlocksWithoutEnd(std::span<const uint8_t> frame) {
  const DVFrameLayout layout = DVFrameLayout::Of(frame).value();
  const int blocksPerMacroblock = layout.IsHd() ? 8 : 6;
  int missing = 0;
  for (int sequence = 0; sequence < layout.SequenceCount(); ++sequence) {
    for (int segment = 0; segment < kDVSegmentsPerSequence && layout.HasPicture(sequence); ++segment) {
      std::vector<int16_t> blocks(kDvMacroblocks * 8 * kDvBlockSize);
      DvBlockInfo info[kDvMacroblocks * 8];
      const uint8_t* bytes = frame.data() + DVFrameLayout::SegmentOffset(sequence, segment);
      (layout.IsHd() ? DecodeDvSegment_8Blk : DecodeDvSegment_6Blk)(bytes, kDvZigzags, BuiltInDvVlcTable(),
                                                                    blocks.data(), info);
      // Both arrays have room for eight blocks a macroblock, but the count stops at what the
      // segment holds, six outside HD.
      missing += static_cast<int>(std::count_if(info, info + kDvMacroblocks * blocksPerMacroblock,
                                                [](DvBlockInfo block) { return !block.HasEndOfBlock(); }));
    }
  }
  return missing;
}

/// The largest difference between a YUY2 picture and planes, in the samples that both have.
int LargestDifference(const Case& c, const uint8_t* packed, const uint8_t* planes) {
  const bool is420 = c.pixelFormat == "yuv420p";
  const int step = c.pixelFormat == "yuv411p" ? 4 : 2;
  const int chromaWidth = c.width / step, chromaSize = chromaWidth * c.height / (is420 ? 2 : 1);
  int largest = 0;
  for (int y = 0; y < c.height; ++y, packed += 2 * c.width) {
    const uint8_t* const luma = planes + y * c.width;
    const uint8_t* const cb = planes + c.width * c.height + (is420 ? y / 4 * 2 + y % 2 : y) * chromaWidth;
    for (int x = 0; x < c.width; ++x) {
      largest = std::max(largest, std::abs(packed[2 * x] - luma[x]));
      // YUY2 carries Cb beside even pixels and Cr beside odd ones. With a step of 4, pixels 4 and
      // 5 are compared with sample 1 of the Cb and Cr planes, while 6 and 7 are passed over
      // because 4:1:1 planes have no sample of their own there.
      if (x % step < 2) largest = std::max(largest, std::abs(packed[2 * x + 1] - cb[x % 2 * chromaSize + x / step]));
    }
  }
  return largest;
}

class DvAgainstFfmpeg : public testing::TestWithParam<Case> {};

TEST_P(DvAgainstFfmpeg, InBothArithmeticsAndWithAnyThreads) {
  const Case& c = GetParam();
  const Path clip = Encode(c);
  const Bytes frames = ReadBytes(clip), planes = DecodeVideoWithFfmpeg(clip, c.pixelFormat);
  for (const SimdLevel level : {SimdLevel::kGeneric, ScopedSimdLevel::Best()}) {
    const ScopedSimdLevel selected(level);
    for (int i = 0; i < c.frames; ++i) {
      const auto frame = std::span(frames).subspan(frames.size() / c.frames * i, frames.size() / c.frames);
      const Bytes picture = DecodeOwn(frame, 8);
      ASSERT_EQ(picture.size(), 2u * c.width * c.height);
      EXPECT_LE(LargestDifference(c, picture.data(), &planes.at(planes.size() / c.frames * i)), c.tolerance);
      // The two checks below need no repeating, so they run for the first picture under the best
      // arithmetic.
      if (level == SimdLevel::kGeneric || i > 0) continue;
      EXPECT_EQ(BlocksWithoutEnd(frame), 0);
      EXPECT_TRUE(picture == DecodeOwn(frame, 1, 0x55)) << "one thread, or a pixel left unwritten";
    }
  }
}

// GoogleTest builds the test names from these, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Formats, DvAgainstFfmpeg, testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param.name; });

// Each picture at once, and several at a time as in play, which hands them out later but in the same order.
TEST(DvDecoder, SurvivesAChangeOfSystemAndAShortPacket) {
  const Bytes small = ReadBytes(Encode(kCases[0])), large = ReadBytes(Encode(kCases[4]));
  // The rows alone: what lies beyond them in a pooled picture is nobody's.
  const auto pictureOf = [](const MFrameFFM& decoded) {
    const AVFrame& picture = decoded.Av();
    Bytes rows;
    for (int y = 0; y < picture.height; ++y) {
      const uint8_t* const row = picture.data[0] + ptrdiff_t{picture.linesize[0]} * y;
      rows.insert(rows.end(), row, row + 2 * picture.width);
    }
    return rows;
  };
  for (const int ahead : {1, 8}) {
    SCOPED_TRACE(ahead);
    const ComPtr<MDecoderDV> decoder = MDecoderDV::Create(nullptr, ahead);
    // The size given here is deliberately not that of the packets: the heights expected below must
    // come from the DV data itself.
    ASSERT_EQ(decoder->OpenFormat({.mediaType = MediaType::kVideo, .width = 16, .height = 16, .codecName = "dvvideo"}),
              S_OK);

    std::vector<ComPtr<MFrameFFM>> frames;
    int64_t time = 0;
    const auto decode = [&](std::span<const uint8_t> bytes) {
      const ComPtr<MPacket> packet = MPacket::Create(static_cast<int>(bytes.size()));
      std::ranges::copy(bytes, packet->Av().data);
      // The stamp advances for a packet that fails as well. The one refused below uses up 1, which
      // is why picture i is expected at i + 2.
      packet->Av().pts = ++time;
      ComPtr<MFrameFFM> frame;
      const HRESULT result = decoder->Decode(packet, frame);
      if (frame) frames.push_back(frame);
      return result;
    };
    // Nothing has been decoded yet, so there is no earlier picture to give in its place. The short
    // packet in the list below comes after whole ones and must succeed.
    EXPECT_EQ(decode(std::span(large).first(144'000)), E_FAIL) << "half of what its pack announces";
    const std::span<const uint8_t> packets[] = {small, large, small, large, std::span(large).first(100'000), small};
    for (const std::span<const uint8_t> packet : packets) ASSERT_TRUE(Succeeded(decode(packet)));
    if (ahead > 1) {
      EXPECT_LT(frames.size(), std::size(packets)) << "nothing was decoded ahead";
    }
    // Empty packets drain what is still held, one picture a call, until the answer is no longer
    // S_OK.
    for (ComPtr<MFrameFFM> frame; decoder->Decode(MPacket::Create(), frame) == S_OK;) frames.push_back(frame);

    ASSERT_EQ(frames.size(), std::size(packets));
    for (size_t i = 0; i < frames.size(); ++i) {
      // The data pointer tells the clips apart. The short packet points into the large clip, so
      // 576 lines are expected of it too.
      EXPECT_EQ(frames[i]->Av().height, packets[i].data() == small.data() ? 480 : 576) << i;
      EXPECT_EQ(frames[i]->Av().pts, int64_t(i) + 2) << i;
    }
    EXPECT_TRUE(pictureOf(*frames[4]) == pictureOf(*frames[3])) << "the picture before, again";
  }
}

}  // namespace
}  // namespace drevo::test
