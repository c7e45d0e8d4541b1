/*
 * Feeds formats, frames, resets and stream ends into a ReceiverSide and looks at what reaches a
 * recording sink. Formats are announced first, which settles the main picture, a possible second
 * eye and the sound tracks; frames then pass straight through or wait to be paired and mixed.
 * Several tests call ReceiveFrame on a second thread, because a call can block until its partner,
 * its sound or an end of stream arrives. The sink also sets how long pictures wait for sound, so
 * the timing cases are steered from there.
 */
#include "objects/packer/receiver_side.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <limits>

#include "core/platform_service.h"
#include "host/host.h"
#include "media/format/pixel_layout.h"
#include "platform/com/com_object.h"
#include "props/props.h"

namespace drevo {
namespace {

// One sample of both channels takes 4 bytes, the factor in the byte counts below.
const AudioFormatDesc kStereo16{2, 48000, 16};
// One picture at 25 a second, which goes with 1920 samples at 48 kHz.
constexpr Time kFrame = 400'000;

// The row size is the caller's choice and may be larger than the picture needs; the tests for two
// eyes use that for room on the right.
FormatDescriptor VideoFormat(int32_t width, int32_t height, int32_t rowBytes) {
  FormatDescriptor format;
  format.video = {.fourcc = kFourccUYVY, .width = width, .height = height, .rowBytes = rowBytes, .rate = 25};
  format.audio.channels = -1;
  return format;
}

// Describes sound alone: the picture is switched off explicitly, not just left at its defaults.
FormatDescriptor AudioFormat(const AudioFormatDesc& audio) {
  FormatDescriptor format;
  format.video.formatId = eMVF_Disabled;
  format.audio = audio;
  return format;
}

// The stop time is one picture after the start whatever the number of samples, so a block with a
// full second of sound carries the same short time record.
ComPtr<IPlatformMediaFrame> MakeFrame(const FormatDescriptor& format, Time start, uint32_t flags,
                                      const uint8_t* video = nullptr, const uint8_t* audio = nullptr,
                                      uint32_t samples = 0) {
  // Done on each call, so that a test can make frames without any setup of its own.
  RegisterHostClasses();
  ComPtr<IPlatformFrame> frame;
  EXPECT_EQ(GetPlatformFactory()->CreateFrameFromFormat(&format, video, samples, audio, frame.Put(), nullptr), S_OK);
  const FrameTimeRecord record{.start = start, .stop = start + kFrame, .flags = flags};
  frame->SetTime(&record);
  return frame.As<IPlatformMediaFrame>();
}

/// Records what the receiver side hands on.
struct Sink : ReceivedFrameSink {
  HRESULT DeliverFrame(IUnknown*, IPlatformMediaFrame* frame, Packer::Epoch) override {
    // Frames can be delivered from the threads that some tests start, so the list is guarded.
    const std::scoped_lock lock(mutex);
    frames.emplace_back(frame);
    return S_OK;
  }
  HRESULT OnStreamEnd(IUnknown*, uint32_t, Packer::Epoch) override { return ++ends, S_OK; }
  uint32_t SoundPatienceMs() const override { return patienceMs; }
  SoundOutlook SoundOutlookFor(Time /*stop*/) const override {
    // Set at the second question exactly. By then the mix has looked once, found a track missing
    // and come back to ask again.
    if (++outlookAsked == 2) askedAgain.Set();
    return outlook;
  }

  std::mutex mutex;
  std::vector<ComPtr<IPlatformMediaFrame>> frames;
  int ends = 0;
  // Atomic, like the outlook and the counter, because the receiver may read them on another thread
  // than the one that sets them. With 0 a picture without sound is given up soon.
  std::atomic<uint32_t> patienceMs = 0;
  std::atomic<SoundOutlook> outlook = SoundOutlook::kUnknown;
  // Mutable, because the question that counts and signals is a const method.
  mutable std::atomic<int> outlookAsked = 0;
  // Manual reset keeps the event set, so a thread that starts to wait after the signal still gets
  // through.
  mutable CEvent askedAgain{CEvent::kManualReset};
};

class ReceiverSideTest : public testing::Test {
 protected:
  ReceiverSideTest() {
    // The sink is in place before the packer opens, so no frame can be accepted without somewhere
    // to go.
    receiver.SetSink(&sink);
    packer.Open(nullptr);
  }

  HRESULT Receive(const char16_t* name, const ComPtr<IPlatformMediaFrame>& frame) {
    return receiver.ReceiveFrame(name, nullptr, frame.Get());
  }
  /// A second of 16-bit stereo at 48 kHz from the start, as the first block of a position, every sample `value`.
  HRESULT ReceiveASecondOfSound(const FormatDescriptor& sound, const char16_t* name = u"Audio.1", int16_t value = 3) {
    // Two interleaved channels make 96000 values for 48000 samples. One value throughout lets a
    // test recognise the track by any sample.
    const std::vector<int16_t> audio(2 * 48000, value);
    return Receive(
        name, MakeFrame(sound, 0, kFrameDiscontinuity, nullptr, reinterpret_cast<const uint8_t*>(audio.data()), 48000));
  }

  /// Pictures without sound of their own beside one or two tracks of `sound` (Audio.1, Audio.2), as inputs; the
  /// pictures' format. The sink waits as long as any of these tests needs.
  FormatDescriptor PicturesBeside(const FormatDescriptor& sound, int tracks) {
    FormatDescriptor video = VideoFormat(16, 4, 32);
    // Puts the sound back to its defaults in place of the -1 channels that VideoFormat sets.
    video.audio = {};
    receiver.SetInputFormat(u"Video", &video);
    constexpr const char16_t* kTracks[] = {u"Audio.1", u"Audio.2"};
    // There are names for two tracks only, so tracks must not exceed 2.
    for (int track = 0; track < tracks; ++track) receiver.SetInputFormat(kTracks[track], &sound);
    // Twenty seconds is far more than the tests take, so a picture is not given up while its sound
    // is still on its way.
    sink.patienceMs = 20000;
    return video;
  }

  // The order matters: the receiver is constructed from the packer and the options, which must
  // exist before it.
  Packer packer{nullptr};
  const XMLNodePtr options = CreateNode(u"m-props");
  ReceiverSide receiver{packer, options};
  Sink sink;
};

TEST_F(ReceiverSideTest, TheFirstPictureIsTheMainOneAndOnlyOneMoreIsPaired) {
  const FormatDescriptor video = VideoFormat(16, 4, 32);
  EXPECT_EQ(receiver.SetInputFormat(u"Video", &video), S_OK);
  // One picture input alone needs no pairing, so frames would simply pass through.
  EXPECT_FALSE(receiver.IsActive());
  EXPECT_EQ(receiver.SetInputFormat(u"right_eye_video.Video", &video), S_OK);
  EXPECT_TRUE(receiver.IsActive());  // even without sound, the pictures are paired
  EXPECT_EQ(receiver.SetInputFormat(u"third", &video), E_UNEXPECTED);
  // Neither the second nor the refused third input changes the format, which stays that of the
  // first.
  EXPECT_EQ(receiver.GetFormat().video, video.video);
}

TEST_F(ReceiverSideTest, AnAnnouncedPictureThatNoRecordDescribesIsRefusedAndLeavesNoTrace) {
  // Starts from a format that is valid, so that the change made by each case is the reason for its
  // refusal.
  const auto with = [](auto change) {
    FormatDescriptor format = VideoFormat(320, 240, 640);
    change(format.video);
    return format;
  };
  // The case of a million by a million keeps its row size consistent with the width, 2 bytes a
  // pixel, so it is the sheer size that is refused. The next case has a modest picture and an
  // oversized row.
  const FormatDescriptor refused[] = {
      with([](VideoFormatDesc& v) { v.formatId = 200; }),
      with([](VideoFormatDesc& v) { v.formatId = 1, v.width = -5; }),
      with([](VideoFormatDesc& v) { v.fourcc = 0x44434241; }),
      with([](VideoFormatDesc& v) { v.width = v.height = 1'000'000, v.rowBytes = 2'000'000; }),
      with([](VideoFormatDesc& v) { v.rowBytes = 2'000'000'000; }),
      with([](VideoFormatDesc& v) { v.rate = std::numeric_limits<double>::quiet_NaN(); }),
      with([](VideoFormatDesc& v) { v.rate = 1e9; }),
      with([](VideoFormatDesc& v) { v.scan = 42; }),
      with([](VideoFormatDesc& v) { v.aspectX = -4; }),
  };
  for (const FormatDescriptor& format : refused) {
    SCOPED_TRACE(testing::Message() << "format " << format.video.formatId << ", " << format.video.width << " x "
                                    << format.video.height << ", rate " << format.video.rate);
    EXPECT_EQ(receiver.SetInputFormat(u"Video", &format), E_INVALIDARG);
    // The format must still be the default: a refused announcement may not be half recorded.
    EXPECT_EQ(receiver.GetFormat().video, VideoFormatDesc{});
  }
  // None of them made its input the main one, and the edges of what records allow are taken.
  const FormatDescriptor edge = with([](VideoFormatDesc& v) { v.width = 16384, v.height = -8, v.rate = 1000; });
  // Another name is used on purpose. Had a refused "Video" stayed behind as the main input, this
  // one would be its second picture and the receiver would become active.
  EXPECT_EQ(receiver.SetInputFormat(u"other", &edge), S_OK);
  EXPECT_FALSE(receiver.IsActive());
  EXPECT_EQ(receiver.GetFormat().video, edge.video);
}

TEST_F(ReceiverSideTest, AClosedPackerRecordsNothingOfAFrame) {
  // The fixture opened the packer, so it has to be closed again for this case.
  packer.Close();
  const FormatDescriptor video = VideoFormat(16, 4, 32);
  EXPECT_EQ(Receive(u"Video", MakeFrame(video, 0, 0)), kErrNotRunning);
  // The format that came with the refused frame was not taken over, and the input can still be
  // announced normally afterwards.
  EXPECT_EQ(receiver.GetFormat().video.width, 0);
  EXPECT_EQ(receiver.SetInputFormat(u"Video", &video), S_OK);
}

TEST_F(ReceiverSideTest, APassingFrameIsDroppedWhileTheFlushLasts) {
  const FormatDescriptor video = VideoFormat(16, 4, 32);
  // The flush is begun without an input name and still applies to frames of "Video".
  receiver.ReceiveReset(nullptr, nullptr, kResetBeginFlush);
  EXPECT_EQ(Receive(u"Video", MakeFrame(video, 0, 0)), S_FALSE);
  receiver.ReceiveReset(nullptr, nullptr, kResetEndFlush);
  EXPECT_EQ(Receive(u"Video", MakeFrame(video, 0, 0)), S_OK);
  // Only the frame after the flush arrives; the one dropped with S_FALSE is not kept for later.
  EXPECT_EQ(sink.frames.size(), 1u);
}

TEST_F(ReceiverSideTest, MainFramesFollowOnWithTheirOwnAudioWhateverTheirTimes) {
  FormatDescriptor format = VideoFormat(16, 4, 32);
  format.audio = kStereo16;
  std::vector<int16_t> audio(2 * 1920, 7);
  const auto* samples = reinterpret_cast<const uint8_t*>(audio.data());
  // The third frame jumps from 40 ms to ten seconds without a discontinuity flag.
  const Time starts[] = {0, kFrame, 10 * kSecond, 10 * kSecond + kFrame};
  for (size_t i = 0; i < std::size(starts); ++i) {
    ASSERT_EQ(Receive(u"Video", MakeFrame(format, starts[i], i ? 0 : kFrameDiscontinuity, nullptr, samples, 1920)),
              S_OK);
  }
  ASSERT_EQ(sink.frames.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    FrameTimeRecord time;
    FormatDescriptor out;
    uint32_t bytes = 0;
    uint8_t* data = nullptr;
    sink.frames[i]->GetData(&time, &out, &bytes, &data, nullptr, nullptr);
    // The output times ignore the jump: the frames start at 0, 1, 2 and 3 times kFrame, each
    // ending where the next begins.
    EXPECT_EQ(time.start, Time(i) * kFrame);
    EXPECT_EQ(time.stop, Time(i + 1) * kFrame);
    // Each frame keeps the 1920 samples that it came with, 4 bytes apiece.
    ASSERT_EQ(bytes, 1920u * 4);
    EXPECT_EQ(reinterpret_cast<int16_t*>(data)[100], 7);
  }
}

TEST_F(ReceiverSideTest, FloatSoundIsPassedOnAsThirtyTwoBitIntegers) {
  FormatDescriptor format = VideoFormat(16, 4, 32);
  format.audio = {2, 48000, kFloatSamples};
  std::vector<float> audio(2 * 1920, 0.25f);
  ASSERT_EQ(Receive(u"Video", MakeFrame(format, 0, kFrameDiscontinuity, nullptr,
                                        reinterpret_cast<const uint8_t*>(audio.data()), 1920)),
            S_OK);
  ASSERT_EQ(sink.frames.size(), 1u);
  FormatDescriptor out;
  uint32_t bytes = 0;
  uint8_t* data = nullptr;
  sink.frames[0]->GetData(nullptr, &out, &bytes, &data, nullptr, nullptr);
  EXPECT_EQ(out.audio.bitsPerSample, 32);
  // Two channels of 4 bytes make 8 bytes a sample; float and 32-bit integer have the same size, so
  // the values below tell them apart.
  ASSERT_EQ(bytes, 1920u * 8);
  // 0.25 of the full scale of 2^31 is 2^29.
  EXPECT_EQ(reinterpret_cast<int32_t*>(data)[5], 1 << 29);
}

TEST_F(ReceiverSideTest, ADroppedFrameThatBeganAStretchHandsTheBeginningOn) {
  const FormatDescriptor video = VideoFormat(16, 4, 32);
  const FormatDescriptor sound = AudioFormat(kStereo16);
  receiver.SetInputFormat(u"Video", &video);
  receiver.SetInputFormat(u"Audio.1", &sound);
  // The picture after a seek comes before its sound, and its mix gives up.
  EXPECT_EQ(Receive(u"Video", MakeFrame(video, 0, kFrameDiscontinuity)), S_FALSE);
  // The sound covers a whole second, so the following pictures find theirs at once.
  ASSERT_EQ(ReceiveASecondOfSound(sound), S_OK);
  EXPECT_EQ(Receive(u"Video", MakeFrame(video, kFrame, 0)), S_OK);
  EXPECT_EQ(Receive(u"Video", MakeFrame(video, 2 * kFrame, 0)), S_OK);
  ASSERT_EQ(sink.frames.size(), 2u);
  FrameTimeRecord time;
  sink.frames[0]->GetTime(&time);
  // The dropped picture carried the flag, and the next one was sent with none. Without the
  // handover the sink would not learn that a new stretch began.
  EXPECT_TRUE(time.flags & kFrameDiscontinuity);
  EXPECT_EQ(time.start, kFrame);
}

TEST_F(ReceiverSideTest, APictureThatTheSinkAwaitsWaitsForItsLateSoundAsLongAsTheSinkSays) {
  const FormatDescriptor video = VideoFormat(16, 4, 32);
  const FormatDescriptor sound = AudioFormat(kStereo16);
  receiver.SetInputFormat(u"Video", &video);
  receiver.SetInputFormat(u"Audio.1", &sound);
  // Unlike the test above, where the patience is 0 and the first picture is dropped.
  sink.patienceMs = 20000;
  // The sound comes well after the wait of a mix in play: given up, the next picture would take this one's place.
  auto still = std::async([&] { return Receive(u"Video", MakeFrame(video, 0, kFrameDiscontinuity)); });
  // Still waiting after 400 ms, so the receiver goes by the sink's patience and not by a shorter
  // limit of its own.
  EXPECT_EQ(still.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  ASSERT_EQ(ReceiveASecondOfSound(sound), S_OK);
  EXPECT_EQ(still.get(), S_OK);
  ASSERT_EQ(sink.frames.size(), 1u);
  FrameTimeRecord time;
  sink.frames[0]->GetTime(&time);
  // Start 0 shows that it is the waiting picture that arrived, not a later one.
  EXPECT_EQ(time.start, 0);
}

TEST_F(ReceiverSideTest, APictureOfANewPositionWaitsOnThroughTheRestartOfItsSound) {
  const FormatDescriptor sound = AudioFormat(kStereo16);
  const FormatDescriptor video = PicturesBeside(sound, 1);
  auto picture = std::async([&] { return Receive(u"Video", MakeFrame(video, 0, kFrameDiscontinuity)); });
  // Gives the picture time to reach its wait before the sound is reset.
  EXPECT_EQ(picture.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The sound's stream restarts for the same seek only now, as another thread does it, and then brings its sound.
  receiver.ReceiveReset(u"Audio.1", nullptr, kResetBeginFlush);
  // The flush concerns the sound input alone. If it also ended the picture's wait, the first
  // picture of the new position would be lost.
  receiver.ReceiveReset(u"Audio.1", nullptr, kResetEndFlush);
  ASSERT_EQ(ReceiveASecondOfSound(sound), S_OK);
  EXPECT_EQ(picture.get(), S_OK);
  ASSERT_EQ(sink.frames.size(), 1u);
  uint32_t bytes = 0;
  uint8_t* data = nullptr;
  sink.frames[0]->GetData(nullptr, nullptr, &bytes, &data, nullptr, nullptr);
  ASSERT_EQ(bytes, 1920u * 4);
  // The value 3 shows that the mix holds the sound sent after the restart and not silence.
  EXPECT_EQ(reinterpret_cast<int16_t*>(data)[100], 3);
}

TEST_F(ReceiverSideTest, ALaterTrackWhoseSoundIsComingIsWaitedForAsTheFirstOneIs) {
  const FormatDescriptor sound = AudioFormat(kStereo16);
  const FormatDescriptor video = PicturesBeside(sound, 2);
  sink.outlook = SoundOutlook::kComing;
  // The first track is complete before the picture comes, so only the second one can hold the mix
  // up.
  ASSERT_EQ(ReceiveASecondOfSound(sound), S_OK);
  // The second track's decoder lags the first's: its sound comes once the mix, with the first track's in hand, has
  // asked again whether it is coming.
  auto second = std::async([&] {
    // Holds the second track back until the mix has asked twice, which makes the order certain
    // without relying on sleeps.
    sink.askedAgain.Wait();
    return ReceiveASecondOfSound(sound, u"Audio.2", 5);
  });
  const HRESULT received = Receive(u"Video", MakeFrame(video, 0, kFrameDiscontinuity));
  // Lets the other thread go if the picture came back before a second question was asked;
  // otherwise second.get() would wait forever.
  sink.askedAgain.Set();
  ASSERT_EQ(second.get(), S_OK);
  ASSERT_EQ(received, S_OK);
  ASSERT_EQ(sink.frames.size(), 1u);
  uint32_t bytes = 0;
  uint8_t* data = nullptr;
  sink.frames[0]->GetData(nullptr, nullptr, &bytes, &data, nullptr, nullptr);
  // Two stereo tracks give four channels of 2 bytes, 8 bytes a sample.
  ASSERT_EQ(bytes, 1920u * 8);
  const auto* samples = reinterpret_cast<const int16_t*>(data);
  // Channels 0 and 1 belong to the first track, 2 and 3 to the second, so the offset of 2 reaches
  // Audio.2.
  EXPECT_EQ(samples[100 * 4], 3);
  EXPECT_EQ(samples[100 * 4 + 2], 5) << "the second track's sound was not waited for";
}

TEST_F(ReceiverSideTest, TheRightEyeFillsTheRightHalfOfEveryRow) {
  constexpr int32_t kWidth = 8, kHeight = 3;
  // Eight UYVY pixels at 2 bytes each make 16 bytes; the left picture's rows are 32 bytes long.
  const int32_t row = GetRowBytes(kFourccUYVY, kWidth);
  const FormatDescriptor left = VideoFormat(kWidth, kHeight, 2 * row);  // room for both eyes
  const FormatDescriptor right = VideoFormat(kWidth, kHeight, row);
  std::vector<uint8_t> leftPicture(2 * row * kHeight, 0x11), rightPicture(row * kHeight);
  // Gives every byte its own value, 0x80 to 0xAF over 48 bytes, so a shifted row or column is
  // noticed and none equals the left picture's 0x11.
  for (size_t i = 0; i < rightPicture.size(); ++i) rightPicture[i] = uint8_t(0x80 + i);
  receiver.SetInputFormat(u"Video", &left);
  receiver.SetInputFormat(u"right_eye_video.Video", &right);

  // The right eye comes from a second thread, since the main picture's call waits for its partner.
  auto second = std::async(
      [&] { return Receive(u"right_eye_video.Video", MakeFrame(right, 0, kFrameDiscontinuity, rightPicture.data())); });
  ASSERT_EQ(Receive(u"Video", MakeFrame(left, 0, kFrameDiscontinuity, leftPicture.data())), S_OK);
  EXPECT_EQ(second.get(), S_OK);
  ASSERT_EQ(sink.frames.size(), 1u);
  FormatDescriptor out;
  uint8_t* picture = nullptr;
  sink.frames[0]->GetData(nullptr, &out, nullptr, nullptr, nullptr, &picture);
  // The pair leaves as one picture of double width, 16 pixels, with the layout marked as side by
  // side.
  EXPECT_EQ(out.video.width, 2 * kWidth);
  EXPECT_EQ(out.video.layout3D, kLayoutSideBySide);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < row; ++x) {
      ASSERT_EQ(picture[y * 2 * row + x], 0x11) << y << " " << x;
      // An output row is 32 bytes: the left eye fills bytes 0 to 15 and the right eye 16 to 31.
      ASSERT_EQ(picture[y * 2 * row + row + x], rightPicture[y * row + x]) << y << " " << x;
    }
  }
}

TEST_F(ReceiverSideTest, MainPicturesGoOnAloneOnceTheSecondOnesHaveEnded) {
  const FormatDescriptor left = VideoFormat(8, 2, 32);
  const FormatDescriptor right = VideoFormat(8, 2, 16);
  receiver.SetInputFormat(u"Video", &left);
  receiver.SetInputFormat(u"right", &right);
  receiver.SetStopping(true);  // a stop's notices end nothing
  EXPECT_EQ(receiver.ReceiveStreamEnd(u"right", nullptr, 0), S_FALSE);
  receiver.SetStopping(false);
  auto alone = std::async([&] { return Receive(u"Video", MakeFrame(left, 0, kFrameDiscontinuity)); });
  // The main picture still waits, so the end announced while stopping was indeed ignored.
  EXPECT_EQ(alone.wait_for(10ms), std::future_status::timeout);
  // This end counts. It releases the picture that is already waiting, and later ones no longer
  // wait.
  EXPECT_EQ(receiver.ReceiveStreamEnd(u"right", nullptr, 0), S_FALSE);
  EXPECT_EQ(alone.get(), S_OK);
  EXPECT_EQ(Receive(u"Video", MakeFrame(left, kFrame, 0)), S_OK);
  ASSERT_EQ(sink.frames.size(), 2u);
  FormatDescriptor out;
  sink.frames[1]->GetFormat(&out);
  // The width stays 8: without a partner the picture isn't widened, though its rows have room for
  // a second eye.
  EXPECT_EQ(out.video.width, 8);
}

TEST_F(ReceiverSideTest, TheMainInputsEndIsPassedOnOnceAfterEachFlush) {
  FormatDescriptor format = VideoFormat(16, 4, 32);
  format.audio = kStereo16;
  receiver.SetInputFormat(u"Video", &format);
  receiver.SetInputFormat(u"Audio.2", &format);
  // Ends of inputs that are not the main one, known or unknown, are answered with S_FALSE and not
  // passed on.
  EXPECT_EQ(receiver.ReceiveStreamEnd(u"Audio.2", nullptr, 0), S_FALSE);
  EXPECT_EQ(receiver.ReceiveStreamEnd(u"unknown", nullptr, 0), S_FALSE);
  EXPECT_EQ(receiver.ReceiveStreamEnd(u"Video", nullptr, 0), S_OK);
  // A repeated end is accepted with S_OK, but the count below stays at 1.
  EXPECT_EQ(receiver.ReceiveStreamEnd(u"Video", nullptr, 0), S_OK);
  EXPECT_EQ(sink.ends, 1);
  receiver.ReceiveReset(u"Video", nullptr, kResetBeginFlush);
  EXPECT_EQ(receiver.ReceiveStreamEnd(u"Video", nullptr, 0), S_OK);
  EXPECT_EQ(sink.ends, 1);  // during the flush it is the old position's end
  receiver.ReceiveReset(u"Video", nullptr, kResetEndFlush);
  EXPECT_EQ(receiver.ReceiveStreamEnd(u"Video", nullptr, 0), S_OK);
  // The end sent during the flush did not use up the new position's turn, so this one is passed
  // on.
  EXPECT_EQ(sink.ends, 2);
}

TEST_F(ReceiverSideTest, InNetworkTimingTheSoundCanLeadAndTakeTheLastPicture) {
  // Must be set before the frames arrive, as it decides whether a picture or a block of sound
  // brings out the output.
  Set(options, u"network.audio_master", true);
  const FormatDescriptor video = VideoFormat(16, 4, 32);
  const FormatDescriptor sound = AudioFormat(kStereo16);
  // One input carries both kinds, announced together, while its frames arrive separately as
  // picture only and sound only.
  FormatDescriptor both = video;
  both.audio = kStereo16;
  receiver.SetInputFormat(u"net", &both);
  std::vector<uint8_t> picture(32 * 4, 0x5A);
  EXPECT_EQ(Receive(u"net", MakeFrame(video, 0, kFrameLive, picture.data())), S_OK);
  // The picture was accepted but only kept: in this mode it doesn't go out by itself.
  EXPECT_TRUE(sink.frames.empty());

  std::vector<int16_t> audio(2 * 1920, 9);
  ASSERT_EQ(Receive(u"net", MakeFrame(sound, 0, kFrameLive | kFrameDiscontinuity, nullptr,
                                      reinterpret_cast<const uint8_t*>(audio.data()), 1920)),
            S_OK);
  ASSERT_EQ(sink.frames.size(), 1u);
  FrameTimeRecord time;
  FormatDescriptor out;
  uint32_t audioBytes = 0, videoBytes = 0;
  uint8_t *sound16 = nullptr, *shown = nullptr;
  sink.frames[0]->GetData(&time, &out, &audioBytes, &sound16, &videoBytes, &shown);
  // The length comes to 1920 samples at 48 kHz, 40 ms.
  EXPECT_EQ(time.stop - time.start, 400'000);
  EXPECT_EQ(out.video.width, 16);
  ASSERT_NE(shown, nullptr);
  // The frame that the sound brought out shows the picture received before it.
  EXPECT_EQ(shown[17], 0x5A);
  ASSERT_EQ(audioBytes, 1920u * 4);
  EXPECT_EQ(reinterpret_cast<int16_t*>(sound16)[11], 9);
}

}  // namespace
}  // namespace drevo
