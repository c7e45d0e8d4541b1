// Codecs whose pictures stand alone give the first picture after a flush at once, and then go over to decoding many
// pictures at a time, without a picture lost, doubled or out of order.

#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "decoders/decoder_choice.h"
#include "media/ffmpeg/time_base.h"
#include "props/props.h"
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
  bool ownDv = false;  ///< DV with our own decoder.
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
    {"DVOwn",
     {.name = "intra.dv", .options = "-c:v dvvideo -pix_fmt yuv420p", .frames = kFrames, .width = 720, .height = 576},
     true,
     true},
    {"MJPEG", {.name = "intra.avi", .options = "-c:v mjpeg -pix_fmt yuvj422p", .frames = kFrames}},
    {"JPEG2000", {.name = "intra.mov", .options = "-c:v jpeg2000", .frames = kFrames}},
};

int NumberOf(const AVFrame& picture) {
  const AVComponentDescriptor& luma = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format))->comp[0];
  return ReadFrameNumber({.topLeft = picture.data[0] + luma.offset,
                          .width = picture.width,
                          .height = picture.height,
                          .rowBytes = picture.linesize[0],
                          .pixelBytes = luma.step,
                          .bitDepth = luma.depth});
}

ComPtr<MDecoderBase> Choose(const DemuxedStream& stream, const IntraCase& intra) {
  const XMLNodePtr options = CreateNode(u"options");
  Set(options, u"decoder.kvdv", intra.ownDv);
  const ChosenDecoder chosen = ChooseDecoder(stream.Stream().codecpar->codec_id, options, [&](MDecoderBase& decoder) {
    return decoder.Open(stream.source, stream.index);
  });
  EXPECT_EQ(chosen.result, S_OK);
  return chosen.decoder;
}

/// The numbers of the pictures from `first` up to, not including, `end`.
std::vector<int> NumbersFrom(int first, int end) {
  std::vector<int> numbers(static_cast<size_t>(end - first));
  std::iota(numbers.begin(), numbers.end(), first);
  return numbers;
}

class IntraPaths : public testing::TestWithParam<IntraCase> {};

TEST_P(IntraPaths, TheFirstPictureAfterAFlushComesAtOnceAndPlayGoesOnManyAtATime) {
  const DemuxedStream stream = Demux(MakeClip(GetParam().recipe));
  ASSERT_EQ(stream.packets.size(), size_t{kFrames});
  const ComPtr<MDecoderBase> decoder = Choose(stream, GetParam());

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

    EXPECT_EQ(numbers, NumbersFrom(from, kFrames));
    EXPECT_EQ(late > 0, GetParam().goesParallel) << late;
  }
}

TEST_P(IntraPaths, PastTheLastPictureWantedTheHeldPicturesComeWithoutMorePacketsAndNoneIsLost) {
  const DemuxedStream stream = Demux(MakeClip(GetParam().recipe));
  ASSERT_EQ(stream.packets.size(), size_t{kFrames});
  const ComPtr<MDecoderBase> decoder = Choose(stream, GetParam());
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
    EXPECT_EQ(numbers, NumbersFrom(from, last + 2));

    for (int i = last + 2; i < kFrames; ++i) decode(i);
    for (const ComPtr<MFrameFFM>& frame : DecodeAll(*decoder, {})) numbers.push_back(NumberOf(frame->Av()));
    EXPECT_EQ(numbers, NumbersFrom(from, kFrames));
  }
}

// A step of reverse play takes its pictures one by one, each from what the decoder holds or else from the packets
// that follow, and tells where its last ends from the next packet: once the packet of the last has gone in, the
// pictures under way come out without more packets, however far behind their decoding is. A step shorter than the
// pictures that play decodes at once shows it. Before, the jobs on the pool took more packets while the oldest was
// still being decoded, and so decoded pictures past the step, which the step after it decoded again: 50 frames of DV
// played backwards decoded up to 64 pictures, and MJPEG 57, where 50 do.
TEST_P(IntraPaths, AStepTakesNoPacketPastItsLastPicture) {
  const DemuxedStream stream = Demux(MakeClip(GetParam().recipe));
  ASSERT_EQ(stream.packets.size(), size_t{kFrames});
  const ComPtr<MDecoderBase> decoder = Choose(stream, GetParam());
  for (const int from : {30, 4}) {
    SCOPED_TRACE(from);
    const int last = from + 5;
    decoder->Flush();
    decoder->DecodeUntil(TimestampTo100ns(stream.packets[last]->Av().pts, stream.Stream().time_base));
    std::vector<int> numbers;
    int next = from;
    while (numbers.empty() || numbers.back() < last) {
      ComPtr<MFrameFFM> frame = decoder->TakePendingFrame();
      while (!frame && next < kFrames) decoder->Decode(stream.packets[next++], frame);
      ASSERT_TRUE(frame);
      numbers.push_back(NumberOf(frame->Av()));
    }
    EXPECT_EQ(numbers, NumbersFrom(from, last + 1));
    EXPECT_EQ(next, last + 1) << "packets taken past the last picture wanted";
  }
}

TEST_P(IntraPaths, PlayThatGoesOnAfterAStepLosesNoneOfThePicturesThatTheDecoderHeld) {
  const DemuxedStream stream = Demux(MakeClip(GetParam().recipe));
  ASSERT_EQ(stream.packets.size(), size_t{kFrames});
  const ComPtr<MDecoderBase> decoder = Choose(stream, GetParam());
  // A seek made from a few pictures before the one asked for, as sound that needs a lead-in has it: the step ends
  // with the picture after that one, and the host then plays on.
  const int from = 30;
  const int last = from + 6;
  decoder->Flush();
  decoder->DecodeUntil(TimestampTo100ns(stream.packets[last]->Av().pts, stream.Stream().time_base));
  std::vector<int> numbers;
  int next = from;
  const auto out = [&] { return numbers.empty() ? -1 : numbers.back(); };
  while (out() <= last && next < kFrames) {
    ComPtr<MFrameFFM> frame;
    decoder->Decode(stream.packets[next++], frame);
    for (; frame; frame = out() <= last ? decoder->TakePendingFrame() : nullptr)
      numbers.push_back(NumberOf(frame->Av()));
  }
  decoder->DecodeUntil(kNoTime);
  for (; next < kFrames; ++next) {
    ComPtr<MFrameFFM> frame;
    decoder->Decode(stream.packets[next], frame);
    for (; frame; frame = decoder->TakePendingFrame()) numbers.push_back(NumberOf(frame->Av()));
  }
  for (const ComPtr<MFrameFFM>& frame : DecodeAll(*decoder, {})) numbers.push_back(NumberOf(frame->Av()));

  EXPECT_EQ(numbers, NumbersFrom(from, kFrames));
}

TEST_P(IntraPaths, APictureWantedAloneAndTheOneThatEndsItComeAtOnce) {
  const DemuxedStream stream = Demux(MakeClip(GetParam().recipe));
  ASSERT_EQ(stream.packets.size(), size_t{kFrames});
  const ComPtr<MDecoderBase> decoder = Choose(stream, GetParam());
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

class IntraForesight : public testing::TestWithParam<IntraCase> {};

// A picture asked for at a position ends where the next one starts, which the packet of that one tells: the span that
// the decoder foresees is that of the picture that comes out next, and the first two pictures after a flush, that of
// the position and that of play from there, come at once. Once threads hold pictures back, nothing is foreseen.
TEST_P(IntraForesight, TheNextPicturesSpanComesFromItsPacketWhileNoPictureIsHeldBack) {
  const IntraCase& intra = GetParam();
  const DemuxedStream stream = Demux(MakeClip(intra.recipe));
  ASSERT_EQ(stream.packets.size(), size_t{kFrames});
  const ComPtr<MDecoderBase> chosen = Choose(stream, intra);
  ASSERT_TRUE(chosen);
  MDecoderBase& decoder = *chosen;
  // The user value moves both the pictures and what is foreseen of them.
  decoder.SetUserValue(3 * kSecond);

  for (const int from : {40, 10}) {
    SCOPED_TRACE(from);
    decoder.Flush();
    std::deque<std::optional<PictureSpan>> pending;  ///< What was foreseen of each packet that has not come out yet.
    int unforeseen = 0;
    const auto check = [&](const ComPtr<MFrameFFM>& frame) {
      ASSERT_FALSE(pending.empty());
      const PictureSpan shown{frame->Av().pts, frame->Av().pkt_duration};
      if (pending.front()) {
        EXPECT_EQ(*pending.front(), shown) << NumberOf(frame->Av());
      }
      pending.pop_front();
    };
    for (int i = from; i < from + 30; ++i) {
      pending.push_back(decoder.Foresee(*stream.packets[i]));
      unforeseen += !pending.back();
      // Only the packet whose picture comes out next can tell its span.
      ASSERT_TRUE(!pending.back() || pending.size() == 1) << i;
      const bool atOnce = i < from + 2;
      ASSERT_TRUE(pending.back() || !atOnce) << i;
      ComPtr<MFrameFFM> frame;
      ASSERT_TRUE(Succeeded(decoder.Decode(stream.packets[i], frame)));
      ASSERT_TRUE(frame || !atOnce) << "held back: " << i;
      if (frame) check(frame);
      while ((frame = decoder.TakePendingFrame())) check(frame);
    }
    for (const ComPtr<MFrameFFM>& frame : DecodeAll(decoder, {})) check(frame);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(unforeseen > 0, intra.goesParallel) << unforeseen;
  }
}

INSTANTIATE_TEST_SUITE_P(, IntraForesight, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<IntraCase>& param) { return param.param.name; });

}  // namespace
}  // namespace drevo::test
