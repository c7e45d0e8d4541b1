// Codecs whose pictures stand alone give the first picture after a flush at once, and then go over to decoding many
// pictures at a time, without a picture lost, doubled or out of order.

#include <gtest/gtest.h>

#include <numeric>

#include "decoders/decoder_choice.h"
#include "media/ffmpeg/time_base.h"
#include "support/clip.h"
#include "support/demuxed.h"

namespace drevo::test {
namespace {

constexpr int kFrames = 90;

struct IntraCase {
  const char* name;
  ClipRecipe recipe;
  /// FFmpeg decodes DV with slice threads alone, so it has no second way to go over to.
  bool goesParallel = true;
};

const IntraCase kCases[] = {
    {"ProRes", {.name = "intra.mov", .options = "-c:v prores -profile:v 2", .frames = kFrames}},
    {"DNxHR",
     {.name = "intra.mov",
      .options = "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p",
      .frames = kFrames,
      .width = 256,
      .height = 144}},
    {"DV",
     {.name = "intra.dv", .options = "-c:v dvvideo -pix_fmt yuv420p", .frames = kFrames, .width = 720, .height = 576},
     false},
    {"MJPEG", {.name = "intra.avi", .options = "-c:v mjpeg -pix_fmt yuvj422p", .frames = kFrames}},
    {"JPEG2000", {.name = "intra.mov", .options = "-c:v jpeg2000", .frames = kFrames}},
};

int NumberOf(const AVFrame& picture) {
  const int depth = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format))->comp[0].depth;
  return ReadFrameNumber({.topLeft = picture.data[0],
                          .width = picture.width,
                          .height = picture.height,
                          .rowBytes = picture.linesize[0],
                          .pixelBytes = depth > 8 ? 2 : 1,
                          .bitDepth = depth});
}

ComPtr<MDecoderBase> Choose(const DemuxedStream& stream) {
  const ChosenDecoder chosen = ChooseDecoder(stream.Stream().codecpar->codec_id, nullptr, [&](MDecoderBase& decoder) {
    return decoder.Open(stream.source, stream.index);
  });
  EXPECT_EQ(chosen.result, S_OK);
  return chosen.decoder;
}

class IntraPaths : public testing::TestWithParam<IntraCase> {};

TEST_P(IntraPaths, TheFirstPictureAfterAFlushComesAtOnceAndPlayGoesOnManyAtATime) {
  const DemuxedStream stream = Demux(MakeClip(GetParam().recipe));
  ASSERT_EQ(stream.packets.size(), size_t{kFrames});
  const ComPtr<MDecoderBase> decoder = Choose(stream);

  // Two seeks, each followed by forward play to the end: the second finds the frame threads busy.
  for (const int from : {20, 4}) {
    SCOPED_TRACE(from);
    decoder->Flush();
    std::vector<int> numbers;
    int late = 0;  ///< Packets that gave no picture.
    for (int i = from; i < kFrames; ++i) {
      ComPtr<MFrameFFM> frame;
      const HRESULT result = decoder->Decode(stream.packets[i], frame);
      ASSERT_EQ(result, frame ? S_OK : S_FALSE);
      if (!frame) {
        EXPECT_GT(i, from) << "the picture after a flush was held back";
        ++late;
        continue;
      }
      numbers.push_back(NumberOf(frame->Av()));
    }
    for (const ComPtr<MFrameFFM>& frame : DecodeAll(*decoder, {})) numbers.push_back(NumberOf(frame->Av()));

    std::vector<int> expected(kFrames - from);
    std::iota(expected.begin(), expected.end(), from);
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(late > 0, GetParam().goesParallel) << late;
  }
}

TEST_P(IntraPaths, PastTheLastPictureWantedTheHeldPicturesComeWithoutMorePacketsAndNoneIsLost) {
  const DemuxedStream stream = Demux(MakeClip(GetParam().recipe));
  ASSERT_EQ(stream.packets.size(), size_t{kFrames});
  const ComPtr<MDecoderBase> decoder = Choose(stream);
  std::vector<int> numbers;
  const auto decode = [&](int i) {
    ComPtr<MFrameFFM> frame;
    decoder->Decode(stream.packets[i], frame);
    if (frame) numbers.push_back(NumberOf(frame->Av()));
    while ((frame = decoder->TakePendingFrame())) numbers.push_back(NumberOf(frame->Av()));
  };

  // A step of reverse play wants its pictures and the one after its last, and play may then go on all the same.
  for (const int from : {30, 4}) {
    SCOPED_TRACE(from);
    const int last = from + 12;
    decoder->Flush();
    decoder->DecodeUntil(TimestampTo100ns(stream.packets[last]->Av().pts, stream.Stream().time_base));
    numbers.clear();
    for (int i = from; i <= last + 1; ++i) decode(i);
    std::vector<int> expected(last + 2 - from);
    std::iota(expected.begin(), expected.end(), from);
    EXPECT_EQ(numbers, expected);

    for (int i = last + 2; i < kFrames; ++i) decode(i);
    for (const ComPtr<MFrameFFM>& frame : DecodeAll(*decoder, {})) numbers.push_back(NumberOf(frame->Av()));
    expected.resize(kFrames - from);
    std::iota(expected.begin(), expected.end(), from);
    EXPECT_EQ(numbers, expected);
  }
}

TEST_P(IntraPaths, APictureWantedAloneAndTheOneThatEndsItComeAtOnce) {
  const DemuxedStream stream = Demux(MakeClip(GetParam().recipe));
  ASSERT_EQ(stream.packets.size(), size_t{kFrames});
  const ComPtr<MDecoderBase> decoder = Choose(stream);
  for (const int wanted : {50, 20}) {
    SCOPED_TRACE(wanted);
    decoder->Flush();
    decoder->DecodeUntil(TimestampTo100ns(stream.packets[wanted]->Av().pts, stream.Stream().time_base));
    for (const int i : {wanted, wanted + 1}) {
      ComPtr<MFrameFFM> frame;
      ASSERT_EQ(decoder->Decode(stream.packets[i], frame), S_OK) << i;
      EXPECT_EQ(NumberOf(frame->Av()), i);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, IntraPaths, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<IntraCase>& param) { return param.param.name; });

}  // namespace
}  // namespace drevo::test
