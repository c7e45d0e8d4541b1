/*
 * Builds byte buffers that resemble DV frames only at the few offsets that matter, and checks what
 * is read from them: profile, scan flags and aspect. The aspect is read in two ways that disagree
 * on some frames, so each has its own table. At the end both readings describe the same AVFrame,
 * one after the other.
 */
#include "decoders/dv/frame_analysis.h"

#include "decoders/dv/picture_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace drevo::test {
namespace {

struct DvFrame {
  size_t size;
  uint8_t application = 1;  ///< 0 in consumer DV.
  // With 0x18 here, frames of 240'000 bytes are expected to be 720-line HD; with 0 the same size
  // is DVCPRO50.
  uint8_t signalType = 0;
  uint8_t displaySelect = 0;
  uint8_t control = 0xD0;  ///< Both fields, the first one first, interlaced; the broadcast system in the low bits.
  bool hasControlPack = true;
  uint8_t audioRate = 0;

  std::vector<uint8_t> Bytes() const {
    // The buffer is never shorter than the highest offset written, 4327, and is cut to the wanted
    // size only on return. A frame of 450 bytes thus ends before the signal type at 451 and the
    // control pack at 453.
    std::vector<uint8_t> bytes(std::max<size_t>(size, 5000));
    std::fill_n(&bytes[4], 4, application);
    bytes[448] = 0x60;
    bytes[451] = signalType;
    std::fill_n(&bytes[453], 5, 0xFF);
    // Packs are five bytes long, so this one follows directly on that at 448. Without it the five
    // bytes stay 0xFF, which is an empty pack.
    if (hasControlPack) std::ranges::copy(std::vector<uint8_t>{0x61, 0x3F, displaySelect, control}, &bytes[453]);
    bytes[4327] = audioRate << 3;
    return {bytes.begin(), bytes.begin() + size};
  }
};

TEST(DvFrameAnalysis, TellsProfileScanAndAspect) {
  using enum DVProfile;
  // Rows count from 0 in the trace. Row 1 has the application value of the professional rows and
  // is still consumer DV; it differs from row 2 in the audio rate and the lowest control bit. The
  // last two rows have a size that fits no profile, and fall back to no scan flags and 4:3.
  const std::tuple<DvFrame, DVProfile, int, Aspect> cases[] = {
      {{.size = 120'000, .application = 0, .control = 0}, kConsumer, 161, {4, 3}},
      {{.size = 144'000, .displaySelect = 2, .audioRate = 2}, kConsumer, 161, {16, 9}},
      {{.size = 144'000, .displaySelect = 2, .control = 0xD1}, kPro25, 161, {14, 9}},
      {{.size = 144'000, .displaySelect = 7, .control = 0x51}, kPro25, 163, {16, 9}},
      {{.size = 240'000, .control = 0xC0}, kPro50, 0, {4, 3}},
      {{.size = 288'000, .hasControlPack = false}, kPro50, 165, {4, 3}},
      {{.size = 240'000, .signalType = 0x18, .displaySelect = 2}, kHd720, 0, {16, 9}},
      {{.size = 480'000, .hasControlPack = false}, kHd1080, 161, {16, 9}},
      {{.size = 576'000, .displaySelect = 2}, kHd1080, 165, {16, 9}},
      {{.size = 576'000, .displaySelect = 2, .control = 0x90}, kHd1080, 161, {16, 9}},
      {{.size = 360'000}, kUnknown, 0, {4, 3}},
      {{.size = 450}, kUnknown, 0, {4, 3}},
  };
  for (int row = 0; const auto& [frame, profile, scan, aspect] : cases) {
    SCOPED_TRACE(row++);
    const std::vector<uint8_t> bytes = frame.Bytes();
    EXPECT_EQ(GetDVFrameProfile(bytes), profile);
    EXPECT_EQ(GetDVScanFlags(bytes), scan);
    EXPECT_EQ(DVAspectFromPacks(bytes), aspect);
  }
}

// Our own decoder's reading: consumer DV by broadcast system (the low bits of the control byte) and display select,
// DVCPRO wide only when it says so, HD always wide, and 720 lines progressive even without a control pack.
TEST(DvFrameAnalysis, OurDecoderReadsTheAspectByProfile) {
  // The same display select means different things: in consumer DV, 2 gives 16:9 with control 0xD0
  // but 4:3 with 0xD2. The DVCPRO frame with select 2 and control 0xD1 is 16:9 here, where
  // DVAspectFromPacks gives 14:9.
  const std::pair<DvFrame, Aspect> cases[] = {
      {{.size = 120'000, .application = 0, .displaySelect = 1}, {16, 9}},
      {{.size = 120'000, .application = 0, .displaySelect = 2}, {16, 9}},
      {{.size = 120'000, .application = 0, .displaySelect = 5}, {4, 3}},
      {{.size = 144'000, .application = 0, .displaySelect = 1, .control = 0xD1}, {14, 9}},
      {{.size = 144'000, .application = 0, .displaySelect = 6, .control = 0xD1}, {14, 9}},
      {{.size = 144'000, .application = 0, .displaySelect = 0, .control = 0xD1}, {4, 3}},
      {{.size = 144'000, .application = 0, .displaySelect = 3, .control = 0xD1}, {16, 9}},
      {{.size = 144'000, .application = 0, .displaySelect = 2, .control = 0xD2}, {4, 3}},
      {{.size = 144'000, .displaySelect = 1, .control = 0xD1}, {4, 3}},
      {{.size = 144'000, .displaySelect = 2, .control = 0xD1}, {16, 9}},
      {{.size = 240'000, .displaySelect = 1}, {4, 3}},
      {{.size = 576'000, .displaySelect = 0}, {16, 9}},
      {{.size = 240'000, .signalType = 0x18, .displaySelect = 0}, {16, 9}},
      {{.size = 480'000, .hasControlPack = false}, {16, 9}},
      {{.size = 450}, {4, 3}},
  };
  for (int row = 0; const auto& [frame, aspect] : cases) {
    EXPECT_EQ(GetDVDisplayAspect(frame.Bytes()), aspect) << row++;
  }

  const std::vector<uint8_t> hd720 = DvFrame{.size = 240'000, .signalType = 0x18, .hasControlPack = false}.Bytes();
  // The deleter is a lambda because av_frame_free takes the address of the pointer. The picture
  // has no sample buffers, only its fields.
  const std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture(av_frame_alloc(), [](AVFrame* p) { av_frame_free(&p); });
  picture->width = 960;
  picture->height = 720;
  DescribeFromDvPacks(*picture, hd720, DvReading::kFFmpeg);
  EXPECT_TRUE(picture->interlaced_frame) << "as FFmpeg's path has it";
  // The order matters: the first reading has set the interlaced flag, so this one must clear it,
  // not merely leave a new frame's zero alone.
  DescribeFromDvPacks(*picture, hd720, DvReading::kOwnDecoder);
  EXPECT_FALSE(picture->interlaced_frame);
  // Cross-multiplied, so that the ratio need not be in lowest terms: 960x720 shown at 16:9 needs
  // 4:3 samples, and 4 * 9 * 960 = 3 * 16 * 720 = 34560.
  EXPECT_EQ(picture->sample_aspect_ratio.num * 9 * 960, picture->sample_aspect_ratio.den * 16 * 720);
}

}  // namespace
}  // namespace drevo::test
