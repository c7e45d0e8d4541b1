#include "decoders/ffmpeg/parallel_decoder.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>

#include "decoders/decoder_choice.h"
#include "props/props.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/demuxed.h"
#include "support/failing_allocations.h"

namespace drevo::test {
namespace {

constexpr int kFrames = 100;
constexpr Time kFrame = 400'000;

Path JpegClip(const std::string& options) {
  return MakeClip({.options = options, .frames = kFrames, .width = 64, .height = 48});
}

Path MjpegClip() { return JpegClip("-c:v mjpeg -pix_fmt yuvj420p"); }

ComPtr<MDecoderBase> Choose(const DemuxedStream& stream, std::optional<int32_t> threads = {}) {
  const XMLNodePtr options = CreateNode(u"options");
  if (threads) Set(options, u"decoder.mjpeg_threads", *threads);
  const ChosenDecoder chosen = ChooseDecoder(stream.Stream().codecpar->codec_id, options, [&](MDecoderBase& decoder) {
    return decoder.Open(stream.source, stream.index);
  });
  EXPECT_EQ(chosen.result, S_OK);
  return chosen.decoder;
}

bool IsParallel(const ComPtr<MDecoderBase>& decoder) { return dynamic_cast<MDecoderFFM_SMP*>(decoder.Get()); }

TEST(ParallelDecoder, GivesEveryFrameInOrderAfterASeek) {
  const std::pair<Path, const char*> clips[] = {{MjpegClip(), "yuvj420p"}, {JpegClip("-c:v jpeg2000"), "yuv420p"}};
  std::vector<Time> starts;
  for (int i = 0; i < kFrames; ++i) starts.push_back(i * kFrame + 123);

  for (const auto& [clip, pixelFormat] : clips) {
    const Bytes expected = DecodeVideoWithFfmpeg(clip, pixelFormat);
    const DemuxedStream stream = Demux(clip);
    for (const int32_t threads : {1, 2, 6}) {
      SCOPED_TRACE(testing::Message() << pixelFormat << " " << threads);
      const ComPtr<MDecoderBase> decoder = Choose(stream, threads);
      EXPECT_EQ(IsParallel(decoder), threads > 1);
      decoder->SetUserValue(123);

      Feed(*decoder, std::span(stream.packets).subspan(50, 9));
      const DecodedFrames frames = DecodeAll(*decoder, stream.packets);
      EXPECT_EQ(StartsOf(frames), starts);
      EXPECT_TRUE(PixelsOf(frames) == expected);

      Feed(*decoder, std::span(stream.packets).first(9));  // It goes with jobs under way.
    }
  }
}

TEST(ParallelDecoder, LosesOnlyTheDamagedPackets) {
  const DemuxedStream stream = Demux(MjpegClip());
  std::vector<Time> starts;
  for (const ComPtr<MPacket>& packet : stream.packets) {
    if (packet->sequence == 40 || packet->sequence == kFrames - 1) {
      std::fill_n(packet->Av().data, packet->Av().size, 0);
    } else {
      starts.push_back(packet->sequence * kFrame);
    }
  }

  const ComPtr<MDecoderBase> decoder = Choose(stream);
  ASSERT_TRUE(IsParallel(decoder));
  DecodedFrames frames;
  std::vector<size_t> framesBeforeFailures;
  for (const ComPtr<MPacket>& packet : stream.packets) {
    ComPtr<MFrameFFM> frame;
    if (Failed(decoder->Decode(packet, frame))) framesBeforeFailures.push_back(frames.size());
    if (frame) frames.push_back(frame);
  }
  std::ranges::copy(DecodeAll(*decoder, {}), std::back_inserter(frames));
  EXPECT_EQ(framesBeforeFailures, std::vector<size_t>{40});
  EXPECT_EQ(StartsOf(frames), starts);
}

TEST(ParallelDecoder, DecodesByItselfWithoutSubDecoders) {
  const DemuxedStream stream = Demux(MjpegClip());
  EXPECT_EQ(Feed(*MDecoderFFM_SMP::Create(nullptr, 0), stream.packets).size(), size_t{kFrames});
}

TEST(DecoderChoice, FallsThroughToFFmpeg) {
  for (const HRESULT lastResult : {S_OK, kErrNoDecoder}) {
    const ChosenDecoder chosen = ChooseDecoder(
        AV_CODEC_ID_MJPEG, nullptr, [&](MDecoderBase& decoder) { return IsParallel(&decoder) ? E_FAIL : lastResult; });
    EXPECT_EQ(chosen.result, lastResult);
    EXPECT_TRUE(chosen.decoder && !IsParallel(chosen.decoder));
  }
}

// Memory that runs out in a candidate's open is no fault of that decoder: the choice answers E_OUTOFMEMORY and opens
// no other decoder for the stream, which would then serve it for as long as the stream stays open. Each allocation of
// the choice fails alone in turn.
TEST(DecoderChoice, StopsWhereACandidateFindsNoMemory) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  const DemuxedStream stream = Demux(MjpegClip());
  const auto choose = [&] {
    return ChooseDecoder(stream.Stream().codecpar->codec_id, nullptr,
                         [&](MDecoderBase& decoder) { return decoder.Open(stream.source, stream.index); });
  };
  uint64_t allocations = 0;
  {
    const FailingAllocations counting(UINT64_MAX, 0);
    ASSERT_EQ(choose().result, S_OK);
    allocations = FailingAllocations::Counted();
  }
  int failures = 0;
  for (uint64_t first = 0; first < allocations && !HasFailure(); ++first) {
    std::optional<FailingAllocations> failing(std::in_place, first, 1);
    ChosenDecoder chosen;
    try {
      chosen = choose();
    } catch (const std::bad_alloc&) {
      // A decoder that could not be made: the choice's callers take it for E_OUTOFMEMORY.
      ++failures;
      continue;
    }
    failing.reset();
    SCOPED_TRACE(testing::Message() << "allocation " << first << " of " << allocations);
    ASSERT_TRUE(chosen.result == S_OK || chosen.result == E_OUTOFMEMORY) << "0x" << std::hex << chosen.result;
    EXPECT_TRUE(IsParallel(chosen.decoder)) << "another decoder was chosen";
    failures += chosen.result == E_OUTOFMEMORY;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace drevo::test
