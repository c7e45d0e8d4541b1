#include "objects/file/legacy_rate_control.h"
#include "reader/tracks/frame_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/platform_service.h"
#include "host/host.h"
#include "platform/com/com_object.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr Time kFrame = 400'000;

struct Seek {
  Time position;
  Time margin;
  friend bool operator==(const Seek&, const Seek&) = default;
};

struct Seeker : InputSeeker {
  HRESULT SeekInputs(Time position, Time margin, bool, bool) override {
    return seeks.push_back({position, margin}), S_OK;
  }
  HRESULT SeekInputsByFrames(int32_t frame, Time, bool) override { return byFrames.push_back(frame), S_OK; }
  std::vector<Seek> seeks;
  std::vector<int32_t> byFrames;
};

struct Receiver final : ComObject<IMReceiver_I> {
  HRESULT ReceiveFrame(const char16_t*, IUnknown*, IPlatformMediaFrame* frame) override {
    frame->GetTime(&last);
    starts.push_back(last.start);
    return ++frames, S_OK;
  }
  HRESULT ReceiveStreamEnd(const char16_t* name, IUnknown*, uint32_t) override {
    if (busyEnds > 0) return --busyEnds, kErrTryAgain;
    endNames.push_back(name ? name : u"(none)");
    return ++ends, S_OK;
  }
  HRESULT ReceiveReset(const char16_t*, IUnknown*, uint32_t) override { return S_OK; }
  int frames = 0;
  int ends = 0;
  int busyEnds = 0;  ///< End notices to answer busy first.
  std::vector<std::u16string> endNames;
  FrameTimeRecord last;
  std::vector<Time> starts;  ///< Of every frame received.
};

/// A 25 frames-a-second frame at `start` with a rising ramp of stereo 16-bit audio, lasting a frame of its rate (40 ms
/// without one). `flags` go into its record: a coded picture's type, say.
ComPtr<IPlatformMediaFrame> MakeFrame(Time start, double rate = 25, uint32_t flags = 0) {
  RegisterHostClasses();
  FormatDescriptor format;
  format.video = {
      .fourcc = kFourccUYVY, .width = 4, .height = 2, .rowBytes = 8, .scan = kScanProgressive, .rate = rate};
  format.audio = {2, 48000, 16};
  std::vector<int16_t> audio(2 * 4);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = int16_t(i / 2 + 1);
  ComPtr<IPlatformFrame> frame;
  GetPlatformFactory()->CreateFrameFromFormat(&format, nullptr, 4, reinterpret_cast<const uint8_t*>(audio.data()),
                                              frame.Put(), nullptr);
  const Time duration = rate > 0 ? std::llround(kSecond / rate) : kFrame;
  const FrameTimeRecord record{.start = start, .stop = start + duration, .flags = flags};
  frame->SetTime(&record);
  return frame.As<IPlatformMediaFrame>();
}

FrameTimeRecord TimeOf(const ComPtr<IPlatformMediaFrame>& frame) {
  FrameTimeRecord record;
  frame->GetTime(&record);
  return record;
}

std::vector<int16_t> AudioOf(const ComPtr<IPlatformMediaFrame>& frame) {
  uint32_t bytes = 0;
  uint8_t* data = nullptr;
  frame->GetData(nullptr, nullptr, &bytes, &data, nullptr, nullptr);
  std::vector<int16_t> samples(bytes / 2);
  std::memcpy(samples.data(), data, bytes);
  return samples;
}

class LegacyRateControlTest : public testing::Test {
 protected:
  LegacyRateControlTest() {
    context.packer.Open(receiver.Get());
    context.packer.SetSenderInfo(true, nullptr, nullptr, u"clip.mov");
  }
  HRESULT Deliver(const ComPtr<IPlatformMediaFrame>& frame) {
    return control.DeliverFrame(nullptr, frame.Get(), context.packer.CurrentEpoch());
  }

  const ComPtr<Receiver> receiver = MakeComObject<Receiver>();
  const ComPtr<Receiver> fileObject = MakeComObject<Receiver>();
  FileContext context{fileObject.Get(), CreateNode(u"m-props")};
  Seeker seeker;
  LegacyRateControl control{context, seeker};
};

TEST_F(LegacyRateControlTest, FastPlayDecodesOnToEachStepAndPassesItsFrameWithItsOwnSound) {
  context.rate = 8;
  std::vector<ComPtr<IPlatformMediaFrame>> frames;
  for (int n = 10; n <= 30; ++n) {
    frames.push_back(MakeFrame(n * kFrame));
    EXPECT_EQ(Deliver(frames.back()), S_OK);
  }
  EXPECT_EQ(receiver->starts, (std::vector<Time>{10 * kFrame, 18 * kFrame, 26 * kFrame}));
  EXPECT_TRUE(seeker.seeks.empty());
  EXPECT_EQ(AudioOf(frames[8]), (std::vector<int16_t>{1, 1, 2, 2, 3, 3, 4, 4}));
  EXPECT_EQ(receiver->last.flags & kFrameDiscontinuity, kFrameDiscontinuity);
  // The last picture ends play, however far the step had to go.
  EXPECT_EQ(Deliver(MakeFrame(31 * kFrame, 25, kFrameLast)), S_OK);
  EXPECT_EQ(receiver->starts.back(), 31 * kFrame);
}

TEST_F(LegacyRateControlTest, FastPlayOfPicturesThatStandAloneSeeksAheadByTheRate) {
  context.rate = 8;
  constexpr uint32_t kIntra = 1 << kFramePictureTypeShift;
  EXPECT_EQ(Deliver(MakeFrame(10 * kFrame, 25, kIntra)), S_OK);
  EXPECT_EQ(Deliver(MakeFrame(11 * kFrame, 25, kIntra)), S_OK);
  EXPECT_EQ(Deliver(MakeFrame(12 * kFrame, 25, kIntra)), S_OK);
  EXPECT_TRUE(seeker.seeks.empty());
  EXPECT_EQ(Deliver(MakeFrame(18 * kFrame, 25, kIntra)), kErrSeeking);
  // A step goes a stamp's slack into its frame, from which that frame counts.
  EXPECT_EQ(seeker.seeks, (std::vector<Seek>{{26 * kFrame + kStampSlack, 0}}));
  // A frame without a rate counts by its times, and one below a millisecond as 40 ms.
  EXPECT_EQ(Deliver(MakeFrame(20 * kFrame, 0, kIntra | kFrameDiscontinuity)), kErrSeeking);
  EXPECT_EQ(seeker.seeks.back().position, 28 * kFrame + kStampSlack);
  EXPECT_EQ(receiver->frames, 3);
}

// Decoding on to a step costs less than a seek only while the step is less than half a group: a seek lands on the key
// picture of the step's group, as likely as not half a group before it. Groups of 12 are known once two key pictures
// have come in order, and a step of 8 is sought from then on.
TEST_F(LegacyRateControlTest, FastPlaySeeksForStepsOfHalfAGroupOrMore) {
  context.rate = 8;
  constexpr uint32_t kIntra = 1 << kFramePictureTypeShift;
  for (int n = 0; n < 16; ++n) EXPECT_EQ(Deliver(MakeFrame(n * kFrame, 25, n % 12 ? 0 : kIntra)), S_OK) << n;
  EXPECT_TRUE(seeker.seeks.empty());
  EXPECT_EQ(Deliver(MakeFrame(16 * kFrame)), kErrSeeking);
  EXPECT_EQ(seeker.seeks, (std::vector<Seek>{{24 * kFrame + kStampSlack, 0}}));
  EXPECT_EQ(receiver->starts, (std::vector<Time>{0, 8 * kFrame, 16 * kFrame}));
}

// At 29.97 frames a second a frame lasts 333666.67 units of 100 ns. An input's seek goes down to a tick of its stamps,
// which in AVI and MXF is a frame: a step lands on its frame only where it goes to no time before that frame's start.
TEST_F(LegacyRateControlTest, AStepOfFramesThatAreNoWholeNumberOf100nsLandsOnItsFrame) {
  struct Rate {
    int64_t numerator;
    int64_t denominator;
    /// Where frame `n` starts, to the nearest unit, as an input stamps it.
    Time Start(int64_t n) const { return (2 * n * denominator * kSecond + numerator) / (2 * numerator); }
    /// The frame whose interval holds `time`.
    int64_t FrameAt(Time time) const { return time * numerator / (denominator * kSecond); }
  };
  for (const Rate& each : {Rate{30000, 1001}, Rate{24000, 1001}, Rate{60000, 1001}}) {
    const double rate = static_cast<double>(each.numerator) / static_cast<double>(each.denominator);
    for (const double played : {8.0, -3.0}) {
      SCOPED_TRACE(testing::Message() << played << " at " << rate);
      context.rate = played;
      LegacyRateControl stepping{context, seeker};
      int wrong = 0;
      if (played > 0) {
        // Forwards, the inputs decode on, and every eighth frame is passed on.
        receiver->starts.clear();
        for (int64_t n = 0; n < 8000; ++n) {
          stepping.DeliverFrame(nullptr, MakeFrame(each.Start(n), rate).Get(), context.packer.CurrentEpoch());
        }
        for (size_t i = 0; i < receiver->starts.size(); ++i) {
          if (receiver->starts[i] != each.Start(static_cast<int64_t>(8 * i)) && ++wrong <= 3) {
            ADD_FAILURE() << "step " << i << " to " << receiver->starts[i];
          }
        }
        EXPECT_EQ(receiver->starts.size(), 1000u);
      }
      // Backwards, each frame comes before the one passed last, as where every step lands.
      for (int64_t step = 0; played < 0 && step < 1000; ++step) {
        const int64_t n = 3000 - 3 * step;
        stepping.DeliverFrame(nullptr, MakeFrame(each.Start(n), rate).Get(), context.packer.CurrentEpoch());
        ASSERT_FALSE(seeker.seeks.empty());
        if (each.FrameAt(seeker.seeks.back().position) != n + static_cast<int64_t>(played) && ++wrong <= 3) {
          ADD_FAILURE() << "from frame " << n << " to " << seeker.seeks.back().position;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST_F(LegacyRateControlTest, ReversePlayPassesTheFrameBeforeTheLastAndWidensItsMarginWhenItLandsLate) {
  context.rate = -1;
  const auto first = MakeFrame(20 * kFrame);
  EXPECT_EQ(Deliver(first), kErrSeeking);
  EXPECT_EQ(receiver->frames, 1);
  EXPECT_EQ(AudioOf(first), (std::vector<int16_t>{4, 4, 3, 3, 2, 2, 1, 1}));
  EXPECT_EQ(TimeOf(first).flags & (kFrameReversed | kFrameDiscontinuity), kFrameReversed | kFrameDiscontinuity);
  // One step back asks for the picture that shows just before this one.
  const Time before = 20 * kFrame - kStampSlack - 1;
  EXPECT_EQ(seeker.seeks.back().position, before);

  // Landing on the frame passed last: the margin grows by 0.2 s each time, up to "rev_preroll.max".
  Set(context.options, u"rev_preroll.max", 0.5);
  EXPECT_EQ(Deliver(MakeFrame(20 * kFrame)), kErrSeeking);
  EXPECT_EQ(seeker.seeks.back(), (Seek{before, 3'000'000}));
  EXPECT_EQ(Deliver(MakeFrame(20 * kFrame)), kErrSeeking);
  EXPECT_EQ(seeker.seeks.back(), (Seek{before, 5'000'000}));
  EXPECT_EQ(Deliver(MakeFrame(20 * kFrame)), kErrSeeking);
  EXPECT_EQ(seeker.seeks.back(), (Seek{before, 7'000'000}));
  // Beyond it, the step widens by a frame each time.
  EXPECT_EQ(Deliver(MakeFrame(21 * kFrame)), kErrSeeking);
  EXPECT_EQ(seeker.seeks.back(), (Seek{19 * kFrame + kStampSlack, 500'000}));
  EXPECT_EQ(Deliver(MakeFrame(21 * kFrame)), kErrSeeking);
  EXPECT_EQ(seeker.seeks.back(), (Seek{18 * kFrame + kStampSlack, 500'000}));
  EXPECT_EQ(receiver->frames, 1);

  // The picture just before the one passed last follows it; every step's sound plays turned round.
  const auto earlier = MakeFrame(19 * kFrame);
  context.rate = -2;
  EXPECT_EQ(Deliver(earlier), kErrSeeking);
  EXPECT_EQ(AudioOf(earlier), (std::vector<int16_t>{4, 4, 3, 3, 2, 2, 1, 1}));
  EXPECT_EQ(TimeOf(earlier).flags & (kFrameReversed | kFrameDiscontinuity), kFrameReversed);
  EXPECT_EQ(seeker.seeks.back().position, 17 * kFrame + kStampSlack);
}

TEST_F(LegacyRateControlTest, ReversePlayEndsAtTheStartWithoutSeekingFurther) {
  context.rate = -1;
  receiver->busyEnds = 2;
  EXPECT_EQ(Deliver(MakeFrame(0)), kErrSeeking);
  EXPECT_EQ(receiver->frames, 1);
  EXPECT_TRUE(receiver->last.flags & kFrameLast);
  // The end notice is the file object's own, and is offered again while the receiver is busy.
  EXPECT_EQ(receiver->endNames, std::vector<std::u16string>{u"clip.mov"});
  EXPECT_TRUE(seeker.seeks.empty());
}

TEST_F(LegacyRateControlTest, ReversePlayThatLandsOnTheFirstPictureAgainEndsThereAndWantsNoMoreFrames) {
  // The first picture starts a little after 0, so that the step back from it finds it again.
  context.rate = -1;
  EXPECT_EQ(Deliver(MakeFrame(kFrame / 2)), kErrSeeking);
  EXPECT_EQ(receiver->ends, 0);
  // The answer tells the inputs to send no more: the next frame would be passed on as one of a new position.
  EXPECT_EQ(Deliver(MakeFrame(kFrame / 2)), kErrSeeking);
  EXPECT_EQ(receiver->ends, 1);
  EXPECT_EQ(receiver->frames, 1);
  EXPECT_EQ(seeker.seeks.size(), 1u);
}

TEST_F(LegacyRateControlTest, ReversePlayGoesOnToTheFirstFrameBehindASecondWhoseStampIsRoundedDown) {
  // At 30 a second, a container that stamps by the millisecond starts the second frame at 33 ms.
  context.rate = -1;
  EXPECT_EQ(Deliver(MakeFrame(330'000, 30)), kErrSeeking);
  EXPECT_FALSE(receiver->last.flags & kFrameLast);
  EXPECT_EQ(seeker.seeks, (std::vector<Seek>{{330'000 - kStampSlack - 1, 400'000}}));
  EXPECT_EQ(receiver->ends, 0);
  EXPECT_EQ(Deliver(MakeFrame(0, 30)), kErrSeeking);
  EXPECT_TRUE(receiver->last.flags & kFrameLast);
  EXPECT_EQ(receiver->ends, 1);
  EXPECT_EQ(seeker.seeks.size(), 1u);
}

TEST_F(LegacyRateControlTest, AStepThatCannotMoveTheInputsLetsTheNextFrameTryAgain) {
  struct BusySeeker : Seeker {
    HRESULT SeekInputs(Time position, Time margin, bool wait, bool capture) override {
      return busy ? kErrBusy : Seeker::SeekInputs(position, margin, wait, capture);
    }
    bool busy = true;
  } busySeeker;
  LegacyRateControl busyControl{context, busySeeker};
  context.rate = -1;
  const auto deliver = [&](Time start) {
    return busyControl.DeliverFrame(nullptr, MakeFrame(start).Get(), context.packer.CurrentEpoch());
  };
  EXPECT_EQ(deliver(20 * kFrame), S_OK);
  busySeeker.busy = false;
  EXPECT_EQ(deliver(21 * kFrame), kErrSeeking);
  EXPECT_EQ(busySeeker.seeks, (std::vector<Seek>{{20 * kFrame - kStampSlack - 1, 400'000}}));
  EXPECT_EQ(receiver->frames, 1);
  context.rate = 8;
  busySeeker.busy = true;
  EXPECT_EQ(deliver(30 * kFrame), S_OK);
}

TEST_F(LegacyRateControlTest, AStillsSoundIsAwaitedAsLongAsTheHostWaitsAndBackwardsThatOfEveryPicture) {
  Set(context.options, u"frameget_maxtime", 20000);
  EXPECT_EQ(control.SoundPatienceMs(), 0u);
  control.ArmCapture(std::nullopt);
  EXPECT_EQ(control.SoundPatienceMs(), 20000u);
  ASSERT_TRUE(control.CancelCapture());
  // Each picture that comes backwards is the one that a step landed on, for longer than a mix in play waits.
  context.rate = -1;
  EXPECT_GE(control.SoundPatienceMs(), 1000u);
}

TEST_F(LegacyRateControlTest, AQueuedPositionIsTakenAtTheNextFrame) {
  context.rate = 1;
  EXPECT_FALSE(control.QueuePosition(5 * kFrame, 0));
  context.rate = -1;
  ASSERT_TRUE(control.QueuePosition(5 * kFrame, 100'000));
  EXPECT_EQ(Deliver(MakeFrame(30 * kFrame)), kErrSeeking);
  EXPECT_EQ(seeker.seeks, (std::vector<Seek>{{5 * kFrame, 100'000}}));
  EXPECT_EQ(receiver->frames, 0);
}

TEST_F(LegacyRateControlTest, ACaptureCopiesTheNextFrameOfTheNewPositionOnly) {
  const auto frame = MakeFrame(3 * kFrame);
  const Packer::Epoch before = context.packer.CurrentEpoch();
  context.packer.Reset(kResetBeginFlush);
  control.ArmCapture(context.packer.CurrentEpoch());
  // One that was on its way before the flush is not taken.
  EXPECT_EQ(control.DeliverFrame(nullptr, MakeFrame(9 * kFrame).Get(), before), E_ABORT);
  EXPECT_TRUE(control.IsCaptureArmed());
  context.packer.Reset(kResetEndFlush);
  EXPECT_EQ(Deliver(frame), S_OK);
  bool ended = false;
  const ComPtr<IPlatformMediaFrame> copy = control.TakeCapture(ended);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.Get(), frame.Get());
  FrameTimeRecord time;
  copy->GetTime(&time);
  EXPECT_EQ(time.start, 3 * kFrame);
  EXPECT_FALSE(control.TakeCapture(ended));
  EXPECT_FALSE(ended);
}

}  // namespace
}  // namespace drevo
