#include "decoders/ffmpeg/ffmpeg_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "decoders/ffmpeg/stream_repair.h"
#include "media/ffmpeg/copy_stream.h"
#include "platform/com/errors.h"
#include "support/apart.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/demuxed.h"
#include "support/failing_allocations.h"
#include "support/frame_number.h"

namespace drevo::test {
namespace {

constexpr Time kPalFrame = 400'000;

ComPtr<MDecoderBase> OpenOn(const DemuxedStream& stream) {
  ComPtr<MDecoderBase> decoder = MDecoderFFM::Create();
  EXPECT_EQ(decoder->Open(stream.source, stream.index), S_OK);
  return decoder;
}

Path H264Clip() { return MakeClip({.name = "b.mp4", .options = "-c:v libx264 -bf 3 -g 12", .frames = 30}); }

std::vector<Time> ProbedStarts(const Path& file, const AVStream& stream, Time offset = 0) {
  std::istringstream lines(Ffprobe(file, "-show_entries frame=best_effort_timestamp"));
  std::vector<Time> starts;
  for (std::string stamp; lines >> stamp;) {
    starts.push_back(av_rescale_q(std::stoll(stamp), stream.time_base, {1, kSecond}) + offset);
  }
  return starts;
}

/// Clips of 30 pictures whose B-frames are reordered: H.264, MPEG-2 and HEVC.
std::vector<Path> ReorderedClips() {
  return {
      H264Clip(),
      MakeClip({.name = "b.mov", .options = "-c:v mpeg2video -bf 2 -g 12", .frames = 30}),
      MakeClip(
          {.name = "b.mkv", .options = "-c:v libx265 -preset ultrafast -x265-params log-level=none", .frames = 30}),
  };
}

TEST(FFmpegDecoder, PicturesAndTimesAreThoseOfFFmpeg) {
  for (const Path& clip : ReorderedClips()) {
    SCOPED_TRACE(clip);
    const DemuxedStream stream = Demux(clip);
    const ComPtr<MDecoderBase> decoder = OpenOn(stream);
    decoder->SetUserValue(kSecond / 2);
    const DecodedFrames frames = DecodeAll(*decoder, stream.packets);

    ASSERT_EQ(frames.size(), 30u);
    EXPECT_TRUE(PixelsOf(frames) == DecodeVideoWithFfmpeg(clip, "yuv420p"));
    EXPECT_EQ(StartsOf(frames), ProbedStarts(clip, stream.Stream(), kSecond / 2));
    for (const auto& frame : frames) EXPECT_EQ(frame->Av().pkt_duration, kPalFrame);
  }
}

// Where the run ends, H.264's frame threads give out what they decoded and keep their references, so that play goes on
// from there with the packets that follow; those of HEVC are drained and spent.
TEST(FFmpegDecoder, ARunEndsAsSoonAsItsPicturesAndTheOneAfterAreInAndGivesNothingItLacks) {
  constexpr int kFrom = 4;
  for (const Path& clip : ReorderedClips()) {
    const DemuxedStream stream = Demux(clip);
    const ComPtr<MDecoderBase> decoder = OpenOn(stream);
    // Only frame threads hold pictures back.
    if (decoder->GetCodecContext()->active_thread_type != FF_THREAD_FRAME) continue;
    const DecodedFrames all = DecodeAll(*decoder, stream.packets);
    const std::vector<Time> starts = StartsOf(all);
    ASSERT_EQ(starts.size(), 30u);
    for (const int last : {kFrom, 9, 17, 23}) {
      SCOPED_TRACE(clip.string() + " through " + std::to_string(last));
      decoder->Flush();
      decoder->DecodeFrom(starts[kFrom]);
      decoder->DecodeUntil(starts[last]);
      DecodedFrames given;
      // Over once the decoder is spent, or has given the picture after the last without waiting for more packets.
      const auto runIsOver = [&] {
        if (decoder->IsSpent()) return true;
        while (ComPtr<MFrameFFM> frame = decoder->TakePendingFrame()) given.push_back(frame);
        return std::ranges::count(StartsOf(given), starts[last + 1]) > 0;
      };
      size_t fed = 0;
      while (!runIsOver() && fed < stream.packets.size()) {
        std::ranges::move(Feed(*decoder, {&stream.packets[fed++], 1}), std::back_inserter(given));
      }
      // Frame threads would hold the pictures back for as many packets again as there are threads.
      EXPECT_LE(fed, static_cast<size_t>(last) + 6);
      const bool playsOn = !decoder->IsSpent();
      EXPECT_NE(playsOn, decoder->SpendsAtRunEnd());
      if (playsOn) {
        std::ranges::move(DecodeAll(*decoder, std::span(stream.packets).subspan(fed)), std::back_inserter(given));
      }
      while (ComPtr<MFrameFFM> frame = decoder->TakePendingFrame()) given.push_back(frame);

      // Every picture given is FFmpeg's, in order, and all from the first wanted one to the one after the last are,
      // or to the end where play went on.
      const std::vector<Time> givenStarts = StartsOf(given);
      const auto first = std::ranges::find(givenStarts, starts[kFrom]);
      ASSERT_NE(first, givenStarts.end());
      EXPECT_TRUE(std::equal(first, givenStarts.end(), starts.begin() + kFrom));
      EXPECT_GE(givenStarts.end() - first, playsOn ? std::ssize(starts) - kFrom : last + 2 - kFrom);
      for (const ComPtr<MFrameFFM>& frame : given) {
        const size_t index = std::ranges::find(starts, frame->Av().pts) - starts.begin();
        ASSERT_LT(index, starts.size());
        EXPECT_TRUE(PixelsOf({frame}) == PixelsOf({all[index]})) << index;
      }
    }
  }
}

// Frame threads hold as many pictures back as there are threads, and a picture shows until the next one starts: the
// stamps of the packets that have gone in tell where that one starts once as many have gone in after it as the stream
// may reorder, so that a picture is let go without decoding the next. What is foreseen is where the next picture out
// starts and how long it lasts, exactly; H.264 in MP4 and in a transport stream is foreseen at every picture but the
// last few.
TEST(FFmpegDecoder, FrameThreadsForeseeTheNextPictureFromTheStampsThatWentIn) {
  std::vector<Path> clips = ReorderedClips();
  clips.push_back(MakeClip({.name = "b.ts", .options = "-c:v libx264 -bf 3 -g 12", .frames = 30}));
  for (const Path& clip : clips) {
    SCOPED_TRACE(clip);
    const DemuxedStream stream = Demux(clip);
    const ComPtr<MDecoderBase> decoder = OpenOn(stream);
    if (decoder->GetCodecContext()->active_thread_type != FF_THREAD_FRAME) continue;
    const DecodedFrames all = DecodeAll(*decoder, stream.packets);
    ASSERT_EQ(all.size(), 30u);
    decoder->Flush();

    size_t out = 0;
    int asked = 0;
    int foreseen = 0;
    for (size_t fed = 0; fed < stream.packets.size(); ++fed) {
      out += Feed(*decoder, {&stream.packets[fed], 1}).size();
      if (out == 0 || out == all.size() || fed + 1 == stream.packets.size()) continue;
      ++asked;
      const std::optional<PictureSpan> next = decoder->ForeseeBesideHeld(*stream.packets[fed + 1]);
      if (!next) continue;
      ++foreseen;
      EXPECT_EQ(next->start, all[out]->Av().pts) << "after picture " << out - 1;
      EXPECT_EQ(next->duration, all[out]->Av().pkt_duration) << "after picture " << out - 1;
    }
    if (decoder->GetCodecContext()->codec_id == AV_CODEC_ID_H264) {
      EXPECT_EQ(foreseen, asked);
    }
  }
}

// On the way to a position, the packet after each picture tells whether that picture is over by the position and may
// be left out. The key picture that the decoding starts from is decoded whatever that says, so on slice threads it goes
// in without the packet after it, and the decoding gives the same pictures, and the same pictures left out, as one told
// of every packet that follows: the groups are closed (H.264, MPEG-2 with `cgop`), where the picture after the key one
// shows after it, and open (MPEG-2), where it shows before. Frame threads, whose run ends by that verdict, still wait.
TEST(FFmpegDecoder, TheKeyPictureOnTheWayToAPositionGoesInWithoutThePacketAfterIt) {
  const std::vector<Path> clips = {
      H264Clip(), MakeClip({.name = "b.mov", .options = "-c:v mpeg2video -bf 2 -g 12", .frames = 30}),
      MakeClip({.name = "closed.mov",
                .options = "-c:v mpeg2video -bf 2 -g 12 -flags +cgop -sc_threshold 1000000000",
                .frames = 30})};
  for (const Path& clip : clips) {
    const DemuxedStream stream = Demux(clip);
    const std::vector<Time> starts = [&] {
      std::vector<Time> all = StartsOf(DecodeAll(*OpenOn(stream), stream.packets));
      std::ranges::sort(all);
      return all;
    }();
    ASSERT_EQ(starts.size(), 30u);
    const Packets& packets = stream.packets;
    for (const size_t key : {size_t{0}, size_t(std::find_if(packets.begin() + 1, packets.end(),
                                                            [](auto& packet) { return packet->IsKeyFrame(); }) -
                                               packets.begin())}) {
      ASSERT_TRUE(packets[key]->IsKeyFrame());
      // In the order they show; the pictures of an open group before its key picture lack their references.
      const size_t shown = std::ranges::lower_bound(
                               starts, av_rescale_q(packets[key]->Av().pts, stream.Stream().time_base, {1, kSecond})) -
                           starts.begin();
      for (const size_t position : {shown, shown + 1, shown + 3, shown + 6}) {
        SCOPED_TRACE(clip.string() + " from packet " + std::to_string(key) + " to picture " + std::to_string(position));
        // Told of every packet that follows, or only where the decoder asks: the pictures given, where the picture
        // before each ends by those left out, and whether the decoder asked of the key picture.
        struct Decoded {
          std::vector<Time> starts;
          std::vector<std::optional<Time>> endings;
          bool keyAsks = true;
        };
        const auto decodeTo = [&](bool toldOfAll) {
          const ComPtr<MDecoderBase> decoder = MDecoderFFM::Create(nullptr, MDecoderFFM::Threads::kSlices);
          EXPECT_EQ(decoder->Open(stream.source, stream.index), S_OK);
          decoder->DecodeFrom(starts[position]);
          Decoded decoded;
          decoded.keyAsks = decoder->NeedsFollowing(*packets[key]);
          DecodedFrames given;
          for (size_t fed = key; fed < packets.size(); ++fed) {
            const bool tells = toldOfAll || decoder->NeedsFollowing(*packets[fed]);
            if (tells && fed + 1 < packets.size()) decoder->NoteFollowing(*packets[fed + 1]);
            std::ranges::move(Feed(*decoder, {&packets[fed], 1}), std::back_inserter(given));
          }
          std::ranges::move(DecodeAll(*decoder, {}), std::back_inserter(given));
          decoded.starts = StartsOf(given);
          for (const Time start : decoded.starts) decoded.endings.push_back(decoder->LeftOutAfter(start));
          return decoded;
        };
        const Decoded all = decodeTo(true);
        const Decoded asked = decodeTo(false);
        EXPECT_FALSE(asked.keyAsks);
        EXPECT_EQ(asked.starts, all.starts);
        EXPECT_EQ(asked.endings, all.endings);
        EXPECT_TRUE(std::ranges::includes(all.starts, std::span(starts).subspan(position)));
      }
    }
    const ComPtr<MDecoderBase> threads = OpenOn(stream);
    if (threads->GetCodecContext()->active_thread_type != FF_THREAD_FRAME) continue;
    threads->DecodeFrom(starts[4]);
    EXPECT_TRUE(threads->NeedsFollowing(*packets[0])) << clip;
  }
}

/// Counts where a context's buffers are had, around the callback that the decoder gave it.
struct BufferRequests {
  static int Count(AVCodecContext* context, AVFrame* frame, int flags) {
    ++(std::this_thread::get_id() == feeder.load() ? onFeeder : elsewhere);
    return given.load()(context, frame, flags);
  }
  static inline std::atomic<int (*)(AVCodecContext*, AVFrame*, int)> given = nullptr;
  static inline std::atomic<std::thread::id> feeder;
  static inline std::atomic<int> onFeeder = 0;
  static inline std::atomic<int> elsewhere = 0;
};

// Where a frame thread's buffer callback may be called on no thread but the one that sends the packets, each frame
// thread hands its request there and waits, and the sending thread waits for it in turn and fills every picture's
// buffer itself: the first picture of an open came a quarter later on a loaded machine.
TEST(FFmpegDecoder, FrameThreadsHaveTheirPicturesBuffersOnTheirOwn) {
  const DemuxedStream stream = Demux(H264Clip());
  const ComPtr<MDecoderBase> decoder = OpenOn(stream);
  AVCodecContext& context = *decoder->GetCodecContext();
  ASSERT_EQ(context.active_thread_type, FF_THREAD_FRAME);
  BufferRequests::given = context.get_buffer2;
  BufferRequests::feeder = std::this_thread::get_id();
  context.get_buffer2 = BufferRequests::Count;

  const DecodedFrames frames = DecodeAll(*decoder, stream.packets);
  EXPECT_TRUE(PixelsOf(frames) == DecodeVideoWithFfmpeg(H264Clip(), "yuv420p"));
  EXPECT_EQ(BufferRequests::onFeeder, 0);
  EXPECT_GE(BufferRequests::elsewhere, 30);
}

TEST(FFmpegDecoder, StartsAfreshAfterADrainAndAtSequenceZero) {
  const DemuxedStream stream = Demux(H264Clip());
  const ComPtr<MDecoderBase> decoder = OpenOn(stream);
  const Bytes whole = PixelsOf(DecodeAll(*decoder, stream.packets));

  stream.packets[0]->sequence = 30;
  EXPECT_TRUE(PixelsOf(DecodeAll(*decoder, stream.packets)) == whole) << "data after a drain";

  stream.packets[0]->sequence = 0;
  Feed(*decoder, std::span(stream.packets).first(17));
  EXPECT_TRUE(PixelsOf(DecodeAll(*decoder, stream.packets)) == whole) << "frames from before the flush";
}

/// The number painted into a decoded picture of 8-bit luma.
int PaintedNumberOf(const MFrameFFM& frame) {
  const AVFrame& picture = frame.Av();
  return ReadFrameNumber(
      {.topLeft = picture.data[0], .width = picture.width, .height = picture.height, .rowBytes = picture.linesize[0]});
}

// Memory that runs out on any of the frame threads of FFmpeg's H.264 decoder, for one allocation, forty or all until
// the packet's answer: every picture that comes out is its own, E_OUTOFMEMORY has the packets go in again from the
// first, nothing ends the process, and once there is memory again the same decoder gives every picture.
TEST(FFmpegDecoder, MemoryThatRunsOutIsAnAnswerAndLeavesTheDecoderSound) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  constexpr int kFrames = 40;
  constexpr uint64_t kUntilTheAnswer = UINT64_MAX;
  constexpr uint64_t kLengths[] = {1, 40, kUntilTheAnswer};
  const DemuxedStream stream = Demux(MakeClip({.name = "oom.mp4",
                                               .options = "-c:v libx264 -threads 1 -bf 2 -g 12",
                                               .frames = kFrames,
                                               .width = 320,
                                               .height = 240}));
  const ComPtr<MDecoderBase> decoder = OpenOn(stream);
  ASSERT_EQ(decoder->GetCodecContext()->active_thread_type, FF_THREAD_FRAME);
  uint64_t allocations = 0;
  {
    const FailingAllocations counting(kUntilTheAnswer, 0);
    ASSERT_EQ(DecodeAll(*decoder, stream.packets).size(), size_t{kFrames});
    allocations = FailingAllocations::Counted();
  }

  std::minstd_rand random(SeedFrom(allocations));
  int failures = 0;
  for (int run = 0; run < 30 && !HasFailure(); ++run) {
    const uint64_t first = random() % allocations;
    const uint64_t count = kLengths[run % std::size(kLengths)];
    SCOPED_TRACE(testing::Message() << "allocations from " << first << " fail, " << count << " of them");
    std::optional<FailingAllocations> failing(std::in_place, first, count);
    // The pictures come in order from the first packet on: a picture that memory cost is never passed over in silence.
    int due = 0;
    for (size_t fed = 0; fed < stream.packets.size();) {
      ComPtr<MFrameFFM> frame;
      // What the decoder's callers make of a bad_alloc.
      const HRESULT result = Guarded([&] { return decoder->Decode(stream.packets[fed], frame); });
      if (count == kUntilTheAnswer && FailingAllocations::Failures() > 0) failing.reset();
      const FailingAllocations::Spared spared;
      if (result == E_OUTOFMEMORY) {
        ++failures;
        fed = due = 0;
        continue;
      }
      if (frame) {
        ASSERT_EQ(PaintedNumberOf(*frame), due++);
        ASSERT_EQ(PaintedNumberOf(*frame) * kPalFrame, frame->Av().pts);
      }
      if (result != kErrTryAgain) ++fed;
    }
    failing.reset();
    const DecodedFrames frames = DecodeAll(*decoder, stream.packets);
    ASSERT_EQ(frames.size(), size_t{kFrames}) << "with memory again";
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(PaintedNumberOf(*frames[i]), i) << "with memory again";
  }
  EXPECT_GT(failures, 0);
}

// FFmpeg's flush and free of H.264 on frame threads hand the state of the thread that took the latest packet over to
// the first one, and end the process where an allocation of that hand-over fails, before anything could be heard of
// it. A flush, and a close, after packets that leave the turn at a thread other than the first, in play and after a
// drain, while the allocations fail from evenly spread ones on, all of them or one alone: nothing ends the process,
// and a flushed decoder gives every picture once there is memory again.
TEST(FFmpegDecoder, AFlushOrACloseThatMemoryRunsOutInEndsNothing) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  constexpr int kFrames = 40;
  constexpr size_t kFed = 7;
  // Each in a process of its own.
  constexpr uint64_t kRuns = 24;
  const DemuxedStream stream = Demux(MakeClip({.name = "oom.mp4",
                                               .options = "-c:v libx264 -threads 1 -bf 2 -g 12",
                                               .frames = kFrames,
                                               .width = 320,
                                               .height = 240}));
  const auto decoderAt = [&](bool drained) {
    ComPtr<MDecoderBase> decoder = OpenOn(stream);
    Feed(*decoder, std::span(stream.packets).first(kFed));
    ComPtr<MFrameFFM> frame;
    if (drained) {
      EXPECT_EQ(decoder->Decode(MPacket::Create(), frame), S_OK);
    }
    return decoder;
  };
  // Every picture, from the first packet again where the decoder answers that memory ran out.
  const auto expectEveryPicture = [&](MDecoderBase& decoder) {
    DecodedFrames frames;
    for (size_t fed = 0; fed <= stream.packets.size();) {
      const ComPtr<MPacket> packet = fed < stream.packets.size() ? stream.packets[fed] : MPacket::Create();
      ComPtr<MFrameFFM> frame;
      const HRESULT result = decoder.Decode(packet, frame);
      if (result == E_OUTOFMEMORY) {
        frames.clear();
        fed = 0;
        continue;
      }
      if (frame) frames.push_back(frame);
      if (result == kErrEndOfStream) break;
      if (result != kErrTryAgain && fed < stream.packets.size()) ++fed;
    }
    ASSERT_EQ(frames.size(), size_t{kFrames});
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(PaintedNumberOf(*frames[i]), i);
  };
  for (const bool drained : {false, true}) {
    for (const bool closes : {false, true}) {
      SCOPED_TRACE(testing::Message() << (closes ? "a close" : "a flush") << (drained ? " after a drain" : ""));
      const auto step = [&](ComPtr<MDecoderBase>& decoder) { closes ? decoder.Reset() : decoder->Flush(); };
      uint64_t allocations = 0;
      {
        ComPtr<MDecoderBase> decoder = decoderAt(drained);
        ASSERT_EQ(decoder->GetCodecContext()->active_thread_type, FF_THREAD_FRAME);
        const FailingAllocations counting(UINT64_MAX, 0);
        step(decoder);
        allocations = FailingAllocations::Counted();
      }
      std::minstd_rand random(SeedFrom(allocations));
      for (uint64_t run = 0; run < kRuns && !HasFailure(); ++run) {
        const bool all = run % 2 == 0;
        const uint64_t first = all ? allocations * run / kRuns : random() % allocations;
        SCOPED_TRACE(testing::Message() << "allocations from " << first << " of " << allocations << " fail"
                                        << (all ? "" : ", one of them"));
        RunApart([&] {
          ComPtr<MDecoderBase> decoder = decoderAt(drained);
          ASSERT_EQ(decoder->GetCodecContext()->active_thread_type, FF_THREAD_FRAME);
          {
            const FailingAllocations failing(first, all ? UINT64_MAX : 1);
            // What the decoder's callers make of a bad_alloc.
            Guarded([&] {
              step(decoder);
              return S_OK;
            });
          }
          if (decoder) expectEveryPicture(*decoder);
        });
      }
    }
  }
}

/// The threads of this process.
int ThreadsOfProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// A decoder on frame threads that memory left unsound is kept, threads and all, for as long as the process lives, as
// FFmpeg cannot let go of it. A process whose memory keeps running short keeps only a few: its threads stop growing.
TEST(FFmpegDecoder, AProcessKeepsOnlyAFewDecodersThatMemoryLeftUnsound) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  constexpr uint64_t kRounds = 24;
  constexpr size_t kFed = 5;
  const DemuxedStream stream = Demux(MakeClip({.name = "oom.mp4",
                                               .options = "-c:v libx264 -threads 1 -bf 2 -g 12",
                                               .frames = 40,
                                               .width = 320,
                                               .height = 240}));
  const auto decodeRest = [&](MDecoderBase& decoder) {
    HRESULT result = S_OK;
    for (size_t fed = kFed; fed < stream.packets.size() && result != E_OUTOFMEMORY; ++fed) {
      ComPtr<MFrameFFM> frame;
      result = Guarded([&] { return decoder.Decode(stream.packets[fed], frame); });
    }
  };
  RunApart([&] {
    uint64_t allocations = 0;
    {
      ComPtr<MDecoderBase> decoder = OpenOn(stream);
      Feed(*decoder, std::span(stream.packets).first(kFed));
      const FailingAllocations counting(UINT64_MAX, 0);
      decodeRest(*decoder);
      allocations = FailingAllocations::Counted();
    }
    std::vector<int> threads;
    for (uint64_t round = 0; round < kRounds; ++round) {
      ComPtr<MDecoderBase> decoder = OpenOn(stream);
      Feed(*decoder, std::span(stream.packets).first(kFed));
      {
        const FailingAllocations failing(allocations * round / kRounds, UINT64_MAX);
        decodeRest(*decoder);
      }
      decoder.Reset();
      threads.push_back(ThreadsOfProcess());
    }
    EXPECT_LE(threads.back(), threads[kRounds / 2]) << testing::PrintToString(threads);
  });
}

/// Interleaved, from planar float.
Bytes SamplesOf(const DecodedFrames& frames) {
  Bytes samples;
  for (const ComPtr<MFrameFFM>& frame : frames) {
    const AVFrame& av = frame->Av();
    for (int i = 0; i < av.nb_samples; ++i) {
      for (int channel = 0; channel < av.ch_layout.nb_channels; ++channel) {
        std::copy_n(av.extended_data[channel] + i * sizeof(float), sizeof(float), std::back_inserter(samples));
      }
    }
  }
  return samples;
}

// A decoder opened while memory runs out, each allocation of its open failing in turn: FFmpeg's AAC decoder opens all
// the same where the tables of a transform that its init makes could not be had, and its first block then calls
// through what is missing. The open fails, or the decoder gives the sound that it gives with memory.
TEST(FFmpegDecoder, AnOpenThatMemoryRanOutInFailsOrDecodesWhole) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  const DemuxedStream stream = Demux(
      MakeClip({.name = "oom_open.mp4", .options = "-c:a aac", .width = 0, .audioChannels = 2}), AVMEDIA_TYPE_AUDIO);
  uint64_t allocations = 0;
  Bytes sound;
  {
    const ComPtr<MDecoderBase> decoder = MDecoderFFM::Create();
    {
      const FailingAllocations counting(UINT64_MAX, 0);
      ASSERT_EQ(decoder->Open(stream.source, stream.index), S_OK);
      allocations = FailingAllocations::Counted();
    }
    sound = SamplesOf(DecodeAll(*decoder, stream.packets));
    ASSERT_FALSE(sound.empty());
  }
  for (uint64_t failing = 0; failing < allocations; ++failing) {
    SCOPED_TRACE(testing::Message() << "allocation " << failing << " of " << allocations << " fails");
    const ComPtr<MDecoderBase> decoder = MDecoderFFM::Create();
    HRESULT opened = S_OK;
    {
      const FailingAllocations failingOne(failing, 1);
      opened = Guarded([&] { return decoder->Open(stream.source, stream.index); });
    }
    if (Failed(opened)) continue;
    EXPECT_TRUE(SamplesOf(DecodeAll(*decoder, stream.packets)) == sound);
  }
}

// Memory that runs out in the decoding of one packet of sound, from each of its allocations on until its answer: once
// there is memory again, the next packet gives its sound. Where a buffer could not be had within a packet that FFmpeg
// answered ENOMEM, that word outlived the decoder that took its place, which then answered E_OUTOFMEMORY as well.
TEST(FFmpegDecoder, SoundComesAgainOnceThereIsMemory) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  constexpr size_t kFailing = 3;
  const DemuxedStream stream = Demux(
      MakeClip({.name = "oom_sound.mp4", .options = "-c:a aac", .width = 0, .audioChannels = 2}), AVMEDIA_TYPE_AUDIO);
  const auto decode = [&](MDecoderBase& decoder, size_t packet) {
    ComPtr<MFrameFFM> frame;
    return Guarded([&] { return decoder.Decode(stream.packets[packet], frame); });
  };
  uint64_t allocations = 0;
  {
    const ComPtr<MDecoderBase> decoder = OpenOn(stream);
    Feed(*decoder, {stream.packets.begin(), kFailing});
    const FailingAllocations counting(UINT64_MAX, 0);
    ASSERT_EQ(decode(*decoder, kFailing), S_OK);
    allocations = FailingAllocations::Counted();
  }
  ASSERT_GT(allocations, 0u);
  int failures = 0;
  for (uint64_t first = 0; first < allocations; ++first) {
    SCOPED_TRACE(testing::Message() << "allocations from " << first << " of " << allocations << " fail");
    const ComPtr<MDecoderBase> decoder = OpenOn(stream);
    Feed(*decoder, {stream.packets.begin(), kFailing});
    HRESULT failed = S_OK;
    {
      const FailingAllocations failing(first, UINT64_MAX);
      failed = decode(*decoder, kFailing);
    }
    failures += failed == E_OUTOFMEMORY;
    EXPECT_EQ(decode(*decoder, kFailing + 1), S_OK);
  }
  EXPECT_GT(failures, 0);
}

TEST(FFmpegDecoder, ASeekToTheLastOpenGroupGivesAllFromItsKeyFrameOn) {
  for (const int frames : {13, 14, 16}) {
    const DemuxedStream stream =
        Demux(MakeClip({.name = "open.mp4",
                        .options = "-c:v libx264 -g 12 -x264-params open-gop=1:scenecut=0:b-adapt=0",
                        .frames = frames}));
    const ComPtr<MDecoderBase> decoder = OpenOn(stream);
    const DecodedFrames all = DecodeAll(*decoder, stream.packets);
    const auto key = std::find_if(stream.packets.begin() + 1, stream.packets.end(),
                                  [](auto& packet) { return packet->IsKeyFrame(); });
    const DecodedFrames tail = DecodeAll(*decoder, {key, stream.packets.end()});
    EXPECT_EQ(StartsOf(tail), StartsOf({all.begin() + 12, all.end()})) << frames;
    EXPECT_TRUE(PixelsOf(tail) == PixelsOf({all.begin() + 12, all.end()})) << frames;
  }
}

/// After a seek, FFmpeg's Matroska reader gives the times at which MPEG-2 pictures show as their decoding times too.
/// From a key frame of an open group on, the B pictures behind it in the file cannot be decoded, and each picture that
/// comes keeps its own time.
TEST(FFmpegDecoder, FromAnOpenGroupsKeyFrameEveryPictureKeepsItsOwnTime) {
  const DemuxedStream stream =
      Demux(MakeClip({.name = "open.mkv", .options = "-c:v mpeg2video -g 12 -bf 2", .frames = 30}));
  for (const auto& packet : stream.packets) packet->Av().dts = packet->Av().pts;
  const ComPtr<MDecoderBase> decoder = OpenOn(stream);
  const DecodedFrames all = DecodeAll(*decoder, stream.packets);
  ASSERT_EQ(all.size(), 30u);
  for (auto key = stream.packets.begin() + 1; key != stream.packets.end(); ++key) {
    if (!(*key)->IsKeyFrame()) continue;
    const DecodedFrames tail = DecodeAll(*decoder, {key, stream.packets.end()});
    ASSERT_FALSE(tail.empty());
    for (const ComPtr<MFrameFFM>& frame : tail) {
      const auto same =
          std::ranges::find_if(all, [&](const auto& each) { return PixelsOf({each}) == PixelsOf({frame}); });
      ASSERT_NE(same, all.end());
      EXPECT_EQ(frame->Av().pts, (*same)->Av().pts) << "from the key frame at " << (*key)->Av().pts;
    }
  }
}

TEST(FFmpegDecoder, ADamagedPacketCostsNoOtherFrameEvenInTheDrain) {
  const DemuxedStream stream = Demux(MakeClip({.options = "-c:v prores -pix_fmt yuv422p10le", .frames = 4}));
  std::fill_n(stream.packets[2]->Av().data, 32, 0);
  const ComPtr<MDecoderBase> decoder = OpenOn(stream);

  DecodedFrames frames;
  for (const ComPtr<MPacket>& packet : stream.packets) {
    if (ComPtr<MFrameFFM> frame; decoder->Decode(packet, frame) == S_OK) frames.push_back(frame);
  }
  std::ranges::copy(DecodeAll(*decoder, {}), std::back_inserter(frames));
  EXPECT_EQ(StartsOf(frames), (std::vector<Time>{0, kPalFrame, 3 * kPalFrame}));
}

TEST(FFmpegDecoder, MendsDurationsAndLeavesAMissingTimeMissing) {
  const DemuxedStream stream = Demux(H264Clip());
  for (const ComPtr<MPacket>& packet : stream.packets) {
    AVPacket& av = packet->Av();
    av.duration = packet->sequence % 2 ? av.duration / 2 : 0;
    av.pts = av.dts = AV_NOPTS_VALUE;
  }
  const ComPtr<MDecoderBase> decoder = OpenOn(stream);
  decoder->SetUserValue(kSecond);
  for (const auto& frame : DecodeAll(*decoder, stream.packets)) {
    EXPECT_EQ(frame->Av().pkt_duration, kPalFrame);
    EXPECT_EQ(frame->Av().pts, kNoTime);
  }
}

// The thread that reads a source may rewrite its stream's time base and rates as it reads on, ahead of the decoder
// (FFmpeg's raw DV demuxer does so with each frame): each picture is stamped by what its own packet carried.
TEST(FFmpegDecoder, StampsByThePacketsTimingAndNotTheStreamsAsItIsNow) {
  const DemuxedStream stream = Demux(H264Clip());
  const std::vector<Time> wanted = ProbedStarts(H264Clip(), stream.Stream());
  const ComPtr<MDecoderBase> decoder = OpenOn(stream);
  AVStream& rewritten = stream.Stream();
  const AVRational before = rewritten.time_base;
  rewritten.time_base = {1, 50};
  rewritten.r_frame_rate = rewritten.avg_frame_rate = {50, 1};
  // The packets after the first group were read once the stream counted in 90 kHz.
  auto later = std::make_shared<MStreamFormat>(stream.packets.front()->Format());
  later->timeBase = {1, 90'000};
  for (size_t i = 12; i < stream.packets.size(); ++i) {
    av_packet_rescale_ts(&stream.packets[i]->Av(), before, later->timeBase);
    stream.packets[i]->SetFormat(later);
  }
  const DecodedFrames frames = DecodeAll(*decoder, stream.packets);
  EXPECT_EQ(StartsOf(frames), wanted);
  for (const auto& frame : frames) EXPECT_EQ(frame->Av().pkt_duration, kPalFrame);
  EXPECT_EQ(decoder->GetFrameRate(), 25);
}

TEST(FFmpegDecoder, OpensFromThePacketsAlone) {
  const Path clip = MakeClip({.name = "ntsc.ts", .options = "-c:v mpeg2video", .frames = 5, .rate = "30000/1001"});
  const DemuxedStream stream = Demux(clip);
  const ComPtr<MDecoderBase> decoder = MDecoderFFM::Create();
  ComPtr<MFrameFFM> frame;
  EXPECT_EQ(decoder->Decode(MPacket::Create(4), frame), E_FAIL);
  EXPECT_EQ(decoder->Decode(MPacket::Create(), frame), kErrEndOfStream);

  EXPECT_TRUE(PixelsOf(DecodeAll(*decoder, stream.packets)) == DecodeVideoWithFfmpeg(clip, "yuv420p"));
  EXPECT_DOUBLE_EQ(decoder->GetFrameRate(), 30000.0 / 1001);
}

TEST(FFmpegDecoder, OpensOnACopyOfAStream) {
  const DemuxedStream stream = Demux(H264Clip());
  const DemuxedStream copy{AVFormatContextFFM::Create(), 0};
  copy.source->AllocContext();
  ASSERT_EQ(CopyStreamParameters(&stream.Stream(), avformat_new_stream(copy.source->Get(), nullptr)), S_OK);
  EXPECT_EQ(StartsOf(DecodeAll(*OpenOn(copy), stream.packets)), ProbedStarts(H264Clip(), stream.Stream()));
  EXPECT_EQ(copy.Stream().duration, stream.Stream().duration);
}

TEST(FFmpegDecoder, ClaimsItsStreamWhileOpen) {
  const DemuxedStream stream = Demux(H264Clip());
  ComPtr<MDecoderBase> first = OpenOn(stream);
  const ComPtr<MDecoderBase> second = MDecoderFFM::Create();
  EXPECT_EQ(second->Open(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(second->Open(stream.source, 1), E_INVALIDARG);
  EXPECT_EQ(second->Open(stream.source, 0), E_UNEXPECTED);
  EXPECT_EQ(second->Open(stream.source, ~0), S_OK);
  second->Close();
  EXPECT_FALSE(stream.source->ClaimStream(stream.Stream()));
  EXPECT_EQ(first->Open(stream.source, 0), S_OK);
  first.Reset();
  EXPECT_EQ(second->Open(stream.source, 0), S_OK);
}

TEST(FFmpegDecoder, SaysWhyItCannotOpen) {
  InitMediaLibrariesOnce();
  const std::pair<MStreamFormat, HRESULT> cases[] = {
      {{.mediaType = MediaType::kOther, .codecName = "h264"}, kErrUnsupportedStream},
      {{.mediaType = MediaType::kVideo, .codecName = "?!?!"}, kErrNoDecoder},
      {{.mediaType = MediaType::kAudio, .codecName = "pcm_s16le"}, E_FAIL},
      {{.mediaType = MediaType::kSubtitle}, S_OK},
  };
  for (const auto& [format, result] : cases) {
    const ComPtr<MDecoderBase> decoder = MDecoderFFM::Create();
    EXPECT_EQ(decoder->OpenFormat(format), result) << format.codecName;
    EXPECT_EQ(decoder->IsOpen(), result == S_OK);
  }
}

TEST(FFmpegDecoder, DecodesAvcIntraThatHasNoParameterSets) {
  const Path whole = MakeClip({
      .name = "intra.h264",
      .options = "-c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le -flags +ildct -top 1 -preset fast",
      .frames = 1,
      .width = 1920,
      .height = 1080,
  });
  // No demuxer takes what is left, so it comes as one packet.
  const Bytes bare = Ffmpeg("-i " + Quote(whole) + " -c copy -bsf:v 'filter_units=remove_types=7|8' -f data -map 0 -");
  const ComPtr<MPacket> packet = MPacket::Create(static_cast<int>(bare.size()));
  std::ranges::copy(bare, packet->Av().data);

  const ComPtr<MDecoderBase> decoder = MDecoderFFM::Create();
  ASSERT_EQ(decoder->OpenFormat({.mediaType = MediaType::kVideo, .width = 1920, .height = 1080, .codecName = "h264"}),
            S_OK);
  EXPECT_TRUE(PixelsOf(DecodeAll(*decoder, {&packet, 1})) == DecodeVideoWithFfmpeg(whole, "yuv422p10le"));
}

TEST(StreamRepair, PicksTheAvcIntraHeaderByWidthAndScan) {
  const std::tuple<int, AVFieldOrder, int> cases[] = {
      {1920, AV_FIELD_PROGRESSIVE, 81}, {1920, AV_FIELD_TT, 97}, {1440, AV_FIELD_TT, 97},
      {1280, AV_FIELD_UNKNOWN, 89},     {960, AV_FIELD_TT, 76},  {1000, AV_FIELD_TT, 0},
  };
  for (const auto& [width, order, bytes] : cases) {
    const AVCodecParametersPtr parameters = OwnAllocated(avcodec_parameters_alloc());
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = width;
    parameters->field_order = order;
    SetAVCIntraExtradata(*parameters);
    EXPECT_EQ(parameters->extradata_size, bytes) << width;
    EXPECT_EQ(SetAVCIntraExtradata(*parameters), S_FALSE);
  }
}

// Where the source opens, before any thread reads it. A decoder that still finds the doubled clock puts it right in its
// own copy, and leaves the stream, which the thread that reads the source uses, as it is.
TEST(StreamRepair, HalvesADoubledClockOnlyInGxf) {
  const Path gxf = MakeClip({.name = "a.gxf", .options = "-c:v mpeg2video", .frames = 2, .width = 720, .height = 576});
  for (const Path& clip : {gxf, H264Clip()}) {
    const DemuxedStream stream = Demux(clip);
    stream.Stream().time_base = {1001, 120000};
    stream.Stream().duration = 600;
    const int64_t stated = stream.source->Get()->duration;
    const ComPtr<MDecoderBase> decoder = OpenOn(stream);
    EXPECT_EQ(decoder->Timing().timeBase.den, clip == gxf ? 60000 : 120000);
    EXPECT_EQ(stream.Stream().time_base.den, 120000);
    EXPECT_EQ(stream.source->Get()->duration, stated);

    CorrectGxfTimeBases(*stream.source->Get());
    EXPECT_EQ(stream.Stream().time_base.den, clip == gxf ? 60000 : 120000);
    EXPECT_EQ(stream.source->Get()->duration, clip == gxf ? 10'010'000 : stated);
  }
}

TEST(FFmpegDecoder, DescribesDvFromItsOwnPacket) {
  struct Case {
    int width, height;
    const char* options;
    bool interlaced, topFirst;
    AVRational sampleAspect;
  };
  const Case cases[] = {
      {720, 576, "-aspect 4:3", true, false, {16, 15}},
      {720, 576, "-aspect 16:9 -pix_fmt yuv422p", true, false, {64, 45}},
      {1440, 1080, "-aspect 16:9 -pix_fmt yuv422p -vf setfield=tff", true, true, {4, 3}},
      {960, 720, "-aspect 16:9 -pix_fmt yuv422p -r 50", false, false, {4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const DemuxedStream stream = Demux(MakeClip(
        {.options = std::string("-c:v dvvideo ") + c.options, .frames = 2, .width = c.width, .height = c.height}));
    const DecodedFrames frames = Feed(*OpenOn(stream), stream.packets);
    ASSERT_EQ(frames.size(), stream.packets.size());
    const AVFrame& picture = frames.back()->Av();
    EXPECT_EQ(picture.interlaced_frame, c.interlaced);
    EXPECT_EQ(picture.top_field_first, c.topFirst);
    EXPECT_EQ(av_cmp_q(picture.sample_aspect_ratio, c.sampleAspect), 0);
  }
}

Path AudioClip(const std::string& name) { return MakeClip({.name = name, .width = 0, .audioChannels = 2}); }

TEST(FFmpegDecoder, SamplesAndTimesAreThoseOfFFmpeg) {
  for (const Path& clip : {AudioClip("aac.m4a"), AudioClip("a.ac3")}) {
    SCOPED_TRACE(clip);
    const DemuxedStream stream = Demux(clip, AVMEDIA_TYPE_AUDIO);
    const ComPtr<MDecoderBase> decoder = OpenOn(stream);
    const DecodedFrames frames = Feed(*decoder, stream.packets);
    EXPECT_TRUE(SamplesOf(frames) == DecodeAudioWithFfmpeg(clip, "f32le"));
    EXPECT_EQ(StartsOf(frames), ProbedStarts(clip, stream.Stream()));

    // Nothing was held back.
    ComPtr<MFrameFFM> frame;
    EXPECT_EQ(decoder->Decode(MPacket::Create(), frame), kErrEndOfStream);
  }
}

TEST(FFmpegDecoder, AnAudioDrainGivesWhatTheDecoderHeldBackAfterTheSamplesBeforeIt) {
  // WMA's decoder gives each block out a packet late, and the last one only in a drain.
  const Path clip = AudioClip("a.wma");
  const DemuxedStream stream = Demux(clip, AVMEDIA_TYPE_AUDIO);
  const ComPtr<MDecoderBase> decoder = OpenOn(stream);
  DecodedFrames frames = Feed(*decoder, stream.packets);
  ASSERT_FALSE(frames.empty());
  const AVFrame& last = frames.back()->Av();
  ComPtr<MFrameFFM> held;
  ASSERT_EQ(decoder->Decode(MPacket::Create(), held), S_OK);
  EXPECT_EQ(held->Av().pts, last.pts + last.pkt_duration);
  frames.push_back(held);
  EXPECT_TRUE(SamplesOf(frames) == DecodeAudioWithFfmpeg(clip, "f32le"));
  EXPECT_EQ(decoder->Decode(MPacket::Create(), held), kErrEndOfStream);
}

TEST(FFmpegDecoder, HandsOutTheFramesOfOneAudioPacketInTurn) {
  constexpr Time kAc3Frame = 320'000;
  const DemuxedStream stream = Demux(AudioClip("a.ac3"), AVMEDIA_TYPE_AUDIO);
  const auto firstThree = std::span(stream.packets).first(3);
  const int size = firstThree[0]->Av().size;
  const ComPtr<MPacket> joined = MPacket::Create(3 * size);
  for (int i = 0; i < 3; ++i) std::ranges::copy(firstThree[i]->Payload(), joined->Av().data + i * size);
  joined->sequence = 0;
  joined->Av().pts = joined->Av().dts = 0;

  const Bytes expected = SamplesOf(Feed(*OpenOn(stream), firstThree));
  const ComPtr<MDecoderBase> decoder = OpenOn(stream);
  decoder->SetUserValue(7);
  const DecodedFrames frames = Feed(*decoder, {&joined, 1});
  EXPECT_TRUE(SamplesOf(frames) == expected);
  EXPECT_EQ(StartsOf(frames), (std::vector<Time>{7, kAc3Frame + 7, 2 * kAc3Frame + 7}));

  // A packet that is given up half way does not take the place of the next.
  ComPtr<MFrameFFM> frame;
  EXPECT_EQ(decoder->Decode(joined, frame), kErrTryAgain);
  ASSERT_EQ(decoder->Decode(stream.packets[5], frame), S_OK);
  EXPECT_EQ(frame->Av().pts, 5 * kAc3Frame + 7);
}

TEST(FFmpegDecoder, SkipsOpusPreSkipAtTheStreamsStartAlone) {
  const DemuxedStream stream = Demux(AudioClip("a.opus"), AVMEDIA_TYPE_AUDIO);
  ASSERT_GT(stream.packets.size(), 12U);
  const auto firstLength = [&](size_t from) {
    const DecodedFrames frames = Feed(*OpenOn(stream), std::span(stream.packets).subspan(from, 2));
    return frames.empty() ? 0 : frames.front()->Av().nb_samples;
  };
  const int preSkip = OpenOn(stream)->GetParameters()->initial_padding;
  ASSERT_GT(preSkip, 0);
  EXPECT_EQ(firstLength(0), 960 - preSkip);
  // A decoder opened on a packet within the stream, as after a seek, keeps all of its samples.
  EXPECT_EQ(firstLength(10), 960);
}

TEST(FFmpegDecoder, RecoversFromBadAudioAndDistrustsAWildTime) {
  const DemuxedStream stream = Demux(AudioClip("a.ac3"), AVMEDIA_TYPE_AUDIO);
  const ComPtr<MDecoderBase> decoder = OpenOn(stream);
  std::fill_n(stream.packets[0]->Av().data, stream.packets[0]->Av().size, 0);
  ComPtr<MFrameFFM> frame;
  EXPECT_EQ(decoder->Decode(stream.packets[0], frame), E_FAIL);
  EXPECT_FALSE(decoder->IsOpen());

  stream.packets[1]->SetTime(60 * kSecond, MPacket::Stamp::kPresentation);
  ASSERT_EQ(decoder->Decode(stream.packets[1], frame), S_OK);
  EXPECT_EQ(frame->Av().pts, stream.packets[1]->DecodingTime());
}

TEST(FFmpegDecoder, GivesTextSubtitlesAsDialogueLines) {
  const ScratchDir dir;
  const Path file = dir.Write("a.srt", "1\n01:02:03,450 --> 01:02:05,000\nWell, well\n\n");
  const DemuxedStream stream = Demux(file, AVMEDIA_TYPE_SUBTITLE);
  const DecodedFrames frames = Feed(*OpenOn(stream), stream.packets);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_STREQ(frames[0]->Subtitle()->rects[0]->ass, "Dialogue: 0,1:02:03.45,1:02:05.00,Default,,0,0,0,,Well, well");
}

}  // namespace
}  // namespace drevo::test
