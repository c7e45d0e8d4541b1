/*
 * Exercises frames and the service that makes them. The frame tests cover labels, clones that
 * share a picture until one is drawn on, crops, drawing, and sound. The service tests follow the
 * memory behind pictures: how idle blocks are reused, how long borrowed memory is kept, and when a
 * block lent over a channel may be written again. They tell memory apart by address or by block,
 * so the points at which frames are reset or held are part of what is tested.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>

#include <malloc.h>
#include <sys/socket.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own allocator answers it; the compiler ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "frames.h"
#include "host/frame/picture_block.h"
#include "platform/ipc/channel.h"
#include "support/clip.h"
#include "support/command.h"

namespace drevo::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

constexpr AudioFormatDesc kStereo{2, 48000, 16};

Frame Clone(const Frame& frame, uint32_t flags) {
  Frame clone;
  EXPECT_EQ(frame->Clone(clone.Put(), flags, 0), S_OK);
  return clone;
}

/// What the process holds of the heap's memory, whoever's allocator serves it.
int64_t HeldBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  // Large blocks may be mapped on their own and are then missing from uordblks, so hblkhd is
  // added.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

// Counts from 0 and wraps to 0 after 255, so each byte tells its offset in a short buffer.
Bytes Counting(size_t count) {
  Bytes bytes(count);
  std::iota(bytes.begin(), bytes.end(), 0);
  return bytes;
}

TEST(Frame, IsOneObjectBehindThreeIdentifiersAndOnlyRelabels) {
  // Called for its side effect: it registers the classes before the allocator is used directly.
  Service();
  ComPtr<IPlatformMediaFrame> older;
  ASSERT_EQ(GetBufferAllocator()->AllocateFrame(100, 12, 0, older.Put()), S_OK);
  const Frame frame = older.As<IPlatformFrame>();
  EXPECT_TRUE(IsSameObject(frame.As<IPlatformObject>().Get(), frame.Get()));
  EXPECT_EQ(frame->Reserved8(), E_NOTIMPL);

  FormatDescriptor format{.video = Picture(kFourccYUY2, 1919, -1081), .audio = kStereo};
  // A byte deep in the platform's own data shows that the whole descriptor is kept, not just the
  // video and audio parts.
  format.platformData[2079] = 7;
  older->SetFormat(&format);
  FormatDescriptor back;
  frame->GetFormat(&back, nullptr);
  EXPECT_EQ(std::memcmp(&back, &format, sizeof format), 0);
  EXPECT_THAT(std::tuple(InfoOf(*frame).videoBytes, InfoOf(*frame).audioBytes), FieldsAre(100, 12));
  // The label promises more than the buffer holds.
  EXPECT_EQ(frame->DrawText(u"x", 1, 0, 0, 0), kErrUnsupportedFormat);

  const Frame sound = AudioFrame<int16_t>(kStereo, {1, 2});
  EXPECT_EQ(InfoOf(*sound).videoFormat.formatId, eMVF_Disabled);
  // 1601 samples of two channels at two bytes make 6404 bytes.
  EXPECT_EQ(sound->AllocateAudio(&kStereo, 1601), S_OK);
  EXPECT_EQ(InfoOf(*sound).audioBytes, 6404u);
}

TEST(Frame, ClonesShareOnlyThePicture) {
  const Frame frame = PictureFrame(Picture(kFourccUYVY, 64, 32));
  const Frame right = AudioFrame<int16_t>(kStereo, {});
  // Set under a four-character code through the older interface, and read below by the same name
  // as text.
  frame.As<IPlatformMediaFrame>()->SetNamedData(MakeFourcc("C608"), 3, "abc");
  // With a size of 0 the pointer itself is the value and is not followed; it comes back as 0 bytes
  // and 77.
  frame->SetNamedData(u"link", 0, reinterpret_cast<void*>(77));
  frame->SetNamedText(u"title", u"one");
  frame->SetNamedFrame(u"RIGHT", right.Get());
  frame->SetAudio(&kStereo, 4, Counting(4).data());
  const Bytes black = PictureOf(*frame);

  // Taken before the changes below, so the clone must keep the old title, sound and picture.
  const Frame shared = Clone(frame, kCloneSharedPicture);
  EXPECT_EQ(InfoOf(*shared).video, InfoOf(*frame).video);
  EXPECT_NE(InfoOf(*Clone(frame, kClonePrivatePicture)).video, InfoOf(*frame).video);
  frame->SetNamedText(u"title", u"two");
  frame->SetAudioGain(nullptr, 6, 6);
  // Drawing has to give this frame a picture of its own first, or the clone would change with it.
  frame->DrawText(u"X", 1, 0, 0, 0);
  EXPECT_NE(PictureOf(*frame), black);
  EXPECT_EQ(PictureOf(*shared), black);
  EXPECT_EQ(AudioOf(*shared), Counting(4));

  Bstr text;
  Frame attached;
  // Start at 9 so that a call which leaves them untouched is noticed.
  uint32_t bytes = 9;
  uint64_t value = 9;
  EXPECT_EQ(shared->GetNamedText(u"title", text.Put()), S_OK);
  EXPECT_EQ(text.View(), u"one");
  shared->GetNamedFrame(u"RIGHT", attached.Put());
  EXPECT_EQ(attached, right);
  shared->GetNamedValue(u"C608", &bytes, &value);
  // For data with a size, the value is the address of the bytes.
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(value), bytes), "abc");
  shared->GetNamedValue(u"link", &bytes, &value);
  EXPECT_THAT(std::tie(bytes, value), FieldsAre(0, 77));
  EXPECT_EQ(shared->GetNamedValue(u"absent", &bytes, &value), S_FALSE);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(shared->GetItemName(kNamedValue, 1, text.Put()), S_OK);
  EXPECT_EQ(text.View(), u"link");
  // Two values were set, so index 2 is past the end.
  EXPECT_EQ(shared->GetItemName(kNamedValue, 2, text.Put()), S_FALSE);
}

TEST(Frame, CropsIntoACopy) {
  // Each picture is 36 bytes in rows of 12, numbered by offset. YUY2 shares chroma between two
  // pixels, so the edges move inwards to even columns: 1 to 5 becomes 2 to 4, and the copy starts
  // at 12 + 4 = 16. The last case, 1 to 3, shrinks to nothing and is refused. With a positive
  // height RGB32 has its bottom row first, so the upper two rows are those at 12 and 24, and
  // column 2 starts at 20.
  const struct {
    VideoFormatDesc video;
    FrameRect rect;
    Bytes pixels;  // None when the rectangle is refused.
  } cases[] = {
      {Picture(kFourccYUY2, 6, 3), {1, 1, 5, 3}, {16, 17, 18, 19, 28, 29, 30, 31}},
      {Picture(kFourccRGB32, 3, 3), {2, 0, 3, 2}, {20, 21, 22, 23, 32, 33, 34, 35}},
      {Picture(kFourccRGB32, 3, -3), {2, 0, 3, 2}, {8, 9, 10, 11, 20, 21, 22, 23}},
      {Picture(kFourccRGB32, 3, 3), {0, 0, 4, 2}},
      {Picture(kFourccRGB32, 3, 3), {2, 2, 1, 3}},
      {Picture(kFourccYUY2, 6, 3), {1, 0, 3, 3}},
  };
  for (const auto& c : cases) {
    const Frame frame = PictureFrame(c.video, Counting(36));
    // Only the size matters here: the crop must keep the sound.
    frame->SetAudio(&kStereo, 8, nullptr);
    ComPtr<IPlatformMediaFrame> cropped;
    ASSERT_EQ(frame.As<IPlatformMediaFrame>()->Crop(~0u, &c.rect, cropped.Put()),
              c.pixels.empty() ? E_INVALIDARG : S_OK);
    if (!cropped) continue;
    EXPECT_EQ(PictureOf(*cropped.As<IPlatformFrame>()), c.pixels);
    EXPECT_EQ(InfoOf(*cropped.As<IPlatformFrame>()).audioBytes, 8u);
  }
}

TEST(Frame, DrawsAClippedPremultipliedImage) {
  // Two rows; the lower is opaque green, opaque red twice, and half-transparent white twice.
  Bytes pixels(20, 0xFF);
  pixels.insert(pixels.end(), {0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255});
  pixels.insert(pixels.end(), 8, 128);
  const Frame image = PictureFrame(Picture(kFourccARGB32, 5, -2), pixels);
  // Drawn at -1, -1, the image loses its upper row and left column, so red, red and two half-white
  // pixels reach the top row. Half white over black gives luma 16 + 128 * 219 / 255, about 126.
  // The last picture has its bottom row first, which puts the top row at byte 3 * 4 = 12. HDYC
  // expects other values for the same red because it uses BT.709.
  const struct {
    VideoFormatDesc video;
    size_t topRow;
    Bytes expected;
  } cases[] = {
      {Picture(kFourccYUY2, 6, 2), 0, {81, 90, 81, 240, 126, 128, 126, 128, 16, 128, 16, 128}},
      {Picture(kFourccUYVY, 2, 2), 0, {90, 81, 240, 81}},
      {Picture(kFourccHDYC, 2, 2), 0, {102, 63, 240, 63}},
      {Picture(kFourccRGB32, 3, 2), 12, {0, 0, 255, 255, 0, 0, 255, 255, 128, 128, 128, 255}},
  };
  for (const auto& c : cases) {
    const Frame frame = PictureFrame(c.video);
    Bytes expected = PictureOf(*frame);
    std::ranges::copy(c.expected, expected.begin() + c.topRow);
    EXPECT_EQ(frame->DrawImage(image.Get(), -1, -1, 1), S_OK);
    // Far outside the picture nothing is drawn and the call still succeeds; adding the image's
    // size to such a position would overflow.
    EXPECT_EQ(frame->DrawImage(image.Get(), INT32_MAX, 0, 1), S_OK);
    EXPECT_EQ(frame->DrawImage(image.Get(), 0, INT32_MIN, 1), S_OK);
    EXPECT_EQ(PictureOf(*frame), expected);
  }
}

TEST(Frame, DrawsLinesOfText) {
  const Frame frame = PictureFrame(Picture(kFourccRGB24, 8, -20));
  ASSERT_EQ(frame->DrawText(u"L\nT", 2, 0, 17, 0), S_OK);
  const Bytes pixels = PictureOf(*frame);
  const auto row = [&](int y) {
    std::string dots;
    // A row is 8 pixels of 3 bytes; the first byte of a pixel is enough to tell ink from black.
    for (int x = 0; x < 8; ++x) dots += pixels[y * 24 + x * 3] ? '#' : '.';
    return dots;
  };
  // The rows cut through the stem and foot of the L, the gap between the lines, and the bar and
  // stem of the T.
  EXPECT_THAT((std::array{row(1), row(7), row(9), row(11), row(17)}),
              ElementsAre(".#......", ".#####..", "........", ".#####..", "...#...."));
  // An enormous size, a long line, empty lines and a tab must not make drawing fail.
  EXPECT_EQ(frame->DrawText((std::u16string(500, u'\u4E2D') + u"\n\n\n\t").c_str(), 1e300, 0, 0, 0), S_OK);
}

TEST(Frame, SelectsChannels) {
  const Frame frame = AudioFrame<int16_t>({3, 48000, 16}, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(frame->SetFormat(nullptr, u"all"), E_INVALIDARG);
  // The list gives the new channels in order. A channel may be repeated, and one that the frame
  // lacks, here 7, becomes silence: 1, 2, 3 turns into 3, 1, 0, 1.
  EXPECT_EQ(frame->SetFormat(nullptr, u"2, 0, 7, 0"), S_OK);
  EXPECT_THAT(SamplesOf(frame), ElementsAre(3, 1, 0, 1, 6, 4, 0, 4));
  EXPECT_EQ(InfoOf(*frame).audioFormat.channels, 4);
}

TEST(Frame, AmplifiesInDecibelsAndSaturates) {
  // A factor of 0.5, since 10 ^ (-6.0206 / 20) is one half.
  constexpr double kHalf = -6.0206;
  const Frame frame = AudioFrame<int16_t>(kStereo, {20000, 20000, -32768, -30000});
  frame->SetAudioGain(u"0", kHalf, kHalf);
  // 6 dB nearly doubles: 20000 would become about 39900 and -30000 about -59900, so both stop at
  // the 16-bit limits.
  frame->SetAudioGain(u"1", 6, 6);
  EXPECT_THAT(SamplesOf(frame), ElementsAre(10000, 32767, -16384, -32768));
  EXPECT_EQ(frame->SetAudioGain(u"2", 6, 6), kErrBadIndex);

  // Little-endian 24-bit samples, 0xF00000 being negative. 20 dB is a factor of ten, which takes
  // both past the limits, 0x800000 and 0x7FFFFF.
  const Frame packed = AudioFrame<uint8_t>({1, 48000, 24}, {0, 0, 0xF0, 0, 0, 0x70});
  packed->SetAudioGain(nullptr, 20, 20);
  EXPECT_THAT(AudioOf(*packed), ElementsAre(0, 0, 0x80, 0xFF, 0xFF, 0x7F));

  const Frame fading = AudioFrame<float>({1, 48000, kFloatSamples}, {1, 1, 1, 1});
  // The gain moves linearly as a factor from 1 to 0, not in decibels. The end value belongs to the
  // sample after the last, so four samples stop at 0.25.
  fading->SetAudioGain(nullptr, 0, -INFINITY);
  EXPECT_THAT(SamplesOf<float>(fading), ElementsAre(1, 0.75, 0.5, 0.25));
}

TEST(Frame, ServesSeveralThreads) {
  const Frame frame = PictureFrame(Picture(kFourccUYVY, 64, 32));
  const auto use = [&] {
    for (int i = 0; i < 200; ++i) {
      frame->SetNamedText(u"t", u"text");
      // The size grows with each turn, so the sound is replaced while the other thread may be
      // cloning the frame.
      frame->SetAudio(&kStereo, 4 * i, nullptr);
      EXPECT_EQ(InfoOf(*Clone(frame, kClonePrivatePicture)).videoBytes, 64u * 32 * 2);
    }
  };
  // Declared last, so it is joined before the frame and the lambda that it uses go away.
  const std::jthread other(use);
  use();
}

TEST(Service, ReusesPicturesAndMakesBlackFrames) {
  Frame frame;
  ASSERT_EQ(Service().CreateFrame(1920 * 1080 * 2, frame.Put()), S_OK);
  uint8_t* memory = InfoOf(*frame).video;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 64, 0u);
  // Dirties the memory, so that the next frame is black only if it was cleared again.
  std::memset(memory, 0xEE, 1920 * 1080 * 2);
  frame.Reset();

  frame = PictureFrame({.formatId = eMVF_HD1080_5994i});
  // The format needs the same 1920 * 1080 * 2 bytes, so the idle block must come back.
  EXPECT_EQ(InfoOf(*frame).video, memory);
  EXPECT_EQ(InfoOf(*frame).videoFormat, MakeVideoFormatDesc(eMVF_HD1080_5994i));
  EXPECT_THAT(std::span(memory + 1920 * 1080 * 2 - 4, 4), ElementsAre(128, 16, 128, 16));
  EXPECT_EQ(Service().CreateFrame(UINT32_MAX, frame.Put()), E_OUTOFMEMORY);
}

// Play that holds a group of pictures and lets them go together, as a reverse step does, gets the same memory back for
// the next group rather than fresh pages, which the kernel must fault in again; once no picture is in use, only a few
// stay.
TEST(Service, KeepsAsManyIdlePicturesAsWereInUseAtOnce) {
  const VideoFormatDesc picture = Picture(kFourccUYVY, 256, 256);
  constexpr int64_t kPictureBytes = 256 * 256 * 2;
  constexpr int kGroup = 48;
  // Stays in use while the group goes, so that the pool is not yet at rest.
  Frame playing = PictureFrame(picture);
  std::vector<Frame> group;
  const auto makeGroup = [&] {
    while (group.size() < kGroup) group.push_back(PictureFrame(picture));
  };

  makeGroup();
  // Measured with 49 pictures in use: the group and the one playing.
  const int64_t holding = HeldBytes();
  group.clear();
  EXPECT_GT(HeldBytes(), holding - kPictureBytes) << "the group's memory stays in the pool while play goes on";
  makeGroup();
  EXPECT_LT(HeldBytes(), holding + kPictureBytes) << "the next group is made in it";
  group.clear();
  playing.Reset();
  // Fewer than five of the 49 pictures' worth may remain.
  EXPECT_LT(HeldBytes(), holding - (kGroup - 4) * kPictureBytes) << "at rest";
}

TEST(Service, MakesAFrameOverALentPictureThatItKeepsUntilItsLastCloneHasGone) {
  const ComPtr<ILentPictures> lending = Query<ILentPictures>(&Service());
  ASSERT_TRUE(lending);
  // The memory is aligned as the interface asks and has its slack after the picture.
  alignas(ILentPictures::kAlignment) static uint8_t memory[64 * 32 * 2 + ILentPictures::kSlack];
  auto keeper = std::make_shared<int>();
  const std::weak_ptr<int> kept = keeper;
  Frame frame;
  // The keeper is moved in, so the frame holds the only strong reference and the weak one shows
  // when it is let go.
  ASSERT_EQ(lending->CreateFrameOver(std::span(memory, 64 * 32 * 2), std::move(keeper), false, frame.Put()), S_OK);
  const FormatDescriptor format{.video = Picture(kFourccUYVY, 64, 32)};
  frame->SetFormat(&format, nullptr);
  EXPECT_EQ(InfoOf(*frame).video, memory);
  Frame shared = Clone(frame, kCloneSharedPicture);
  frame.Reset();
  // The clone still uses the memory, so the first frame's end must not release the keeper.
  EXPECT_FALSE(kept.expired());
  EXPECT_EQ(shared->DrawText(u"X", 1, 0, 0, 0), S_OK);
  shared.Reset();
  EXPECT_TRUE(kept.expired());
  // One byte off the required alignment, so it is refused.
  EXPECT_EQ(lending->CreateFrameOver(std::span(memory + 1, 64), nullptr, false, frame.Put()), E_INVALIDARG);
}

// As in a server, whose client is lent its pictures: a picture's memory is written again only once the client has
// handed it back, past a bound it is ordinary memory, and a frame draws on a copy of a picture that is lent.
TEST(Service, LendsPicturesAndWritesOneAgainOnlyOnceItIsHandedBack) {
  // Applies to the whole class and is called before this test makes its first picture.
  PictureBlock::LendToOtherProcesses();
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  Channel server = Channel::Over(Descriptor(ends[0])).value();
  Channel client = Channel::Over(Descriptor(ends[1])).value();
  constexpr uint32_t kBytes = 64 * 32 * 2;
  const auto make = [] {
    Frame frame = PictureFrame(Picture(kFourccUYVY, 64, 32));
    std::memset(InfoOf(*frame).video, 5, kBytes);
    return frame;
  };
  // The address of the block identifies a picture's memory, which is how the test sees reuse.
  const auto blockOf = [](const Frame& frame) { return Query<ILendablePicture>(frame.Get())->GetLendableBlock(); };
  const auto lend = [&](const Frame& frame) {
    EXPECT_TRUE(server.Send({}, std::span(InfoOf(*frame).video, kBytes), *blockOf(frame)));
    Channel::Message message = client.Receive().value();
    EXPECT_TRUE(message.loan && !message.writable);
    return message;
  };
  // The client has ended its hold by dropping the message; the server counts the picture as handed
  // back once it has received from the channel.
  const auto endHolds = [&] {
    EXPECT_TRUE(client.Send({}));
    EXPECT_TRUE(server.Receive());
  };

  Frame frame = make();
  const LendableBlock* const first = blockOf(frame);
  ASSERT_TRUE(first);
  Channel::Message lent = lend(frame);
  // The client may still be reading the block, so the frame must move to another before it draws.
  ASSERT_EQ(frame->DrawText(u"X", 1, 0, 0, 0), S_OK);
  EXPECT_NE(blockOf(frame), first) << "drawn on a copy";
  EXPECT_TRUE(std::ranges::all_of(lent.bulk, [](uint8_t byte) { return byte == 5; }));
  frame.Reset();
  // The frame is gone but the loan is not, so neither new picture may take the first block.
  std::vector<Frame> held = {make(), make()};
  EXPECT_NE(blockOf(held[0]), first);
  EXPECT_NE(blockOf(held[1]), first);
  held.clear();
  lent = {};
  endHolds();
  // Which idle block is taken first is left open, so three pictures are made and any may have it.
  held = {make(), make(), make()};
  EXPECT_TRUE(std::ranges::any_of(held, [&](const Frame& each) { return blockOf(each) == first; }));

  std::vector<Channel::Message> kept;
  while (held.size() < 16) held.push_back(make());
  // With all sixteen lent, letting go of the frames frees no block: the client's messages still
  // hold them.
  for (const Frame& each : held) kept.push_back(lend(each));
  held.clear();
  endHolds();
  held.push_back(make());
  // The picture is still made, but in ordinary memory that cannot be lent.
  EXPECT_FALSE(blockOf(held.back())) << "all that the pool may make are lent";
  // One block handed back is enough for the next picture to be lendable again.
  kept.pop_back();
  endHolds();
  held.push_back(make());
  EXPECT_TRUE(blockOf(held.back()));
}

TEST(Service, CopiesAndImports) {
  /// Hides the class of a frame, as another platform's frames would.
  struct Foreign final : IUnknown {
    HRESULT QueryInterface(const GUID& iid, void** object) override {
      // Answers to one identifier at a time, so the import must manage with whichever frame
      // interface is shown.
      return iid == shown ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
    }
    // The object lives on the stack, so references are not counted.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }

    Frame inner;
    GUID shown{};
  } foreign;
  foreign.inner = PictureFrame(Picture(kFourccRGB32, 3, 3), Counting(36));
  foreign.inner->SetAudio(&kStereo, 8, Counting(8).data());
  foreign.inner->SetNamedData(u"C708", 2, "ab");

  Frame local;
  EXPECT_EQ(Service().ImportFrame(&foreign, local.Put(), 0), E_NOINTERFACE);
  for (const GUID& iid : {IPlatformMediaFrame::kIid, IPlatformFrame::kIid}) {
    foreign.shown = iid;
    ASSERT_EQ(Service().ImportFrame(&foreign, local.Put(), 0), S_OK);
    EXPECT_EQ(PictureOf(*local), Counting(36));
    EXPECT_EQ(AudioOf(*local), Counting(8));
    // A foreign frame's picture is copied, not shared.
    EXPECT_NE(InfoOf(*local).video, InfoOf(*foreign.inner).video);
  }
  EXPECT_EQ(local->GetNamedValue(u"C708", nullptr, nullptr), S_OK);

  Frame same;
  Service().ImportFrame(local.Get(), same.Put(), 0);
  // The service knows its own frames and returns the same object.
  EXPECT_EQ(same, local);
  Service().CopyFrame(local.Get(), same.Put(), 2, 0);
  // This copy is a new frame over the same picture.
  EXPECT_TRUE(same != local && InfoOf(*same).video == InfoOf(*local).video);
}

TEST(Service, LoadsImages) {
  const Path opaque = MakeWithFfmpeg("opaque.png", "-f lavfi -i testsrc=s=37x21 -frames:v 1");
  Frame frame;
  ASSERT_EQ(Service().LoadImage(opaque.u16string().c_str(), frame.Put(), nullptr), S_OK);
  // Opaque images come without alpha, and the negative height means that the top row is first.
  EXPECT_THAT(std::tuple(InfoOf(*frame).videoFormat.fourcc, InfoOf(*frame).videoFormat.height),
              FieldsAre(kFourccRGB32, -21));
  EXPECT_TRUE(PictureOf(*frame) == DecodeVideoWithFfmpeg(opaque, "bgra"));

  const Path glass = MakeWithFfmpeg("glass.png", "-f lavfi -i color=0xFF000080:s=2x2,format=rgba -frames:v 1");
  ASSERT_EQ(Service().LoadImage(glass.u16string().c_str(), frame.Put(), nullptr), S_OK);
  // Colour is stored multiplied by alpha: red 255 at alpha 128 becomes 128, in the order blue,
  // green, red, alpha.
  EXPECT_THAT(std::span(InfoOf(*frame).video, 4), ElementsAre(0, 0, 128, 128));

  const ScratchDir scratch;
  EXPECT_EQ(Service().LoadImage(scratch.Write("bad.png", "no image").u16string().c_str(), frame.Put(), nullptr),
            kErrCannotOpen);
}

}  // namespace
}  // namespace drevo::test
