/*
 * Checks that frame counts, times, label texts and packed codes turn into the same timecode
 * fields, and that the fields turn back into the same counts. FFmpeg's own labels are the
 * reference over whole days; elsewhere the expected fields are worked out by hand. Subtitle times
 * and the settable clock, which share the 100 ns time unit, are tested at the end.
 */
#include "core/time/timecode.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include "core/time/qpc_clock.h"
#include "core/time/subtitle_time.h"

namespace drevo {

// GoogleTest finds this by the namespace of its argument, so it has to stay outside the unnamed
// namespace.
void PrintTo(const TimecodeRecord& timecode, std::ostream* out) {
  *out << testing::PrintToString(FormatTimecodeText(timecode)) << " flags 0x" << std::hex << timecode.flags;
}

namespace {

constexpr double kNtsc = 30000.0 / 1001;
constexpr uint32_t kDrop = kTimecodeDropFrame;
constexpr uint32_t kFirst = kTimecodeFirstField;
constexpr uint32_t kSecondOfPair = kTimecodeSecondField;

/// The four fields of a text such as "01:02:03;04".
TimecodeRecord FieldsOf(const char* label, uint32_t flags) {
  // Reads two digits at a fixed place, so each field must have exactly two; the character at index
  // 8, before the frames, tells drop-frame.
  const auto pair = [label](int at) -> uint32_t { return (label[at] - '0') * 10 + (label[at + 1] - '0'); };
  return {pair(0), pair(3), pair(6), pair(9), flags | (label[8] == ';' ? kDrop : 0)};
}

TEST(Timecode, LabelsAWholeDayAsFfmpegDoes) {
  const struct {
    AVRational rate;
    bool drop;
    uint32_t rateClass;
  } cases[] = {{{24000, 1001}, false, kTimecodeRate24},
               {{25, 1}, false, kTimecodeRate25},
               {{30000, 1001}, false, kTimecodeRate30},
               {{30000, 1001}, true, kTimecodeRate30},
               {{30, 1}, false, kTimecodeRate30}};
  for (const auto& [rate, drop, rateClass] : cases) {
    AVTimecode reference;
    ASSERT_EQ(av_timecode_init(&reference, rate, drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr), 0);
    // The bound uses the nominal rate. Drop-frame skips 108 labels an hour, 2592 a day, so in that
    // case the last 2592 counts run into hour 24.
    for (int count = 0; count < int(reference.fps) * 24 * 3600; ++count) {
      char label[AV_TIMECODE_STR_SIZE];
      const TimecodeRecord expected = FieldsOf(av_timecode_make_string(&reference, label, count), rateClass);
      const TimecodeRecord timecode = FramesToTimecode(count, av_q2d(rate), drop);
      if (timecode != expected || TimecodeToFrames(timecode) != count) {
        FAIL() << count << " is " << label << ", not " << testing::PrintToString(timecode);
      }
    }
  }
}

TEST(Timecode, CountsSurviveTheRoundTrip) {
  // At the fastest rate 120,000 counts last 1001 seconds, so every rate passes a tenth minute,
  // where drop-frame skips no label.
  for (const double rate : {23.976, 25.0, kNtsc, 30.0, 50.0, 2 * kNtsc, 100.0, 4 * kNtsc}) {
    for (const bool drop : {false, true}) {
      for (int count = 0; count < 120'000; ++count) {
        if (TimecodeToFrames(FramesToTimecode(count, rate, drop), rate) != count) FAIL() << count << " at " << rate;
      }
    }
  }
}

TEST(Timecode, FlagsFollowTheRate) {
  // Fast rates count pairs: 101 at 50 is 50 pairs and one over, so 2 seconds, frame 0, second of
  // the pair.
  EXPECT_EQ(FramesToTimecode(101, 50), (TimecodeRecord{0, 0, 2, 0, kTimecodeRate25 | kSecondOfPair}));
  EXPECT_EQ(FramesToTimecode(3600, 2 * kNtsc, true), (TimecodeRecord{0, 1, 0, 2, kTimecodeRate30 | kFirst | kDrop}));
  // 171 at 100 is one second and 71 frames, or 35 pairs and one over. The frame field goes past 24
  // here, and the odd count carries both field flags.
  EXPECT_EQ(FramesToTimecode(171, 100), (TimecodeRecord{0, 0, 1, 35, kTimecodeRate25 | kFirst | kSecondOfPair}));
  // An exact 30 has no drop-frame labels, so the request is ignored.
  EXPECT_EQ(FramesToTimecode(1800, 30, true), (TimecodeRecord{0, 1, 0, 0, kTimecodeRate30}));
  EXPECT_EQ(FramesToTimecode(31, 0), (TimecodeRecord{0, 0, 1, 1}));
  EXPECT_EQ(FramesToTimecode(-1, 25), kInvalidTimecode);

  // The mode overrules the flag in the record: 60 * 30 + 2 is 1802 without dropping, and 1800 once
  // the two skipped labels are taken off.
  EXPECT_EQ(TimecodeToFrames({0, 1, 0, 2, kDrop}, kNtsc, DropMode::kOff), 1802);
  EXPECT_EQ(TimecodeToFrames({0, 1, 0, 2}, kNtsc, DropMode::kOn), 1800);
  EXPECT_EQ(TimecodeToFrames({0, 0, 1, 0, kSecondOfPair}), 61);
  EXPECT_EQ(TimecodeToFrames(kInvalidTimecode, 25), -1);
}

TEST(Timecode, LabelsTimesWithoutDrift) {
  // A time up to a twentieth of a frame early, here 20,000 of 400,000 units, counts as the next
  // frame; one unit more does not.
  EXPECT_EQ(TimeToTimecode(kSecond - 20'000, 400'000), (TimecodeRecord{0, 0, 1, 0, kTimecodeRate25}));
  EXPECT_EQ(TimeToTimecode(kSecond - 20'001, 400'000), (TimecodeRecord{0, 0, 0, 24, kTimecodeRate25}));
  const std::pair<Time, int> ntscRates[] = {{417'100, 24}, {333'667, 30}, {0, 30}, {166'834, 60}};
  for (const auto& [duration, nominal] : ntscRates) {
    constexpr int kCount = 2'000'000;
    // Dividing by the rounded duration would drift: with 333,667 units instead of 333,666.67,
    // frame 2,000,000 would come out as 1,999,998. The duration may therefore only select the
    // rate.
    const Time start = kCount * kSecond * 1001 / (nominal * 1000);
    EXPECT_EQ(TimeToTimecode(start, duration, true), FramesToTimecode(kCount, nominal / 1.001, true));
  }
  EXPECT_EQ(TimeToTimecode(-1, 400'000), kInvalidTimecode);
  EXPECT_EQ(TimeToTimecode(INT64_MAX, 400'000), kInvalidTimecode);
}

TEST(Timecode, NormalisingCarriesOverflow) {
  // 26 frames at 25 carry one second, and 76 seconds carry a minute. The drop flag goes, as this
  // rate has none.
  EXPECT_EQ(NormalizeTimecode({0, 0, 75, 26, kTimecodeRate25 | kDrop}), (TimecodeRecord{0, 1, 16, 1, kTimecodeRate25}));
  // The carry lands on 00:01:00;00, a label that drop-frame skips, so it moves on to frame 2.
  EXPECT_EQ(NormalizeTimecode({0, 0, 59, 30, kDrop | kSecondOfPair}),
            (TimecodeRecord{0, 1, 0, 2, kTimecodeRate30 | kDrop | kSecondOfPair}));
  EXPECT_EQ(NormalizeTimecode(kInvalidTimecode), kInvalidTimecode);
}

TEST(Timecode, ParsesLabels) {
  // Digits without separators are split in pairs from the right, a fifth leading field is ignored,
  // and units may overflow: 75s becomes 1 minute 15. A text without digits gives zero fields, and
  // only an empty one is invalid.
  const struct {
    std::u16string_view text;
    double rate;
    TimecodeRecord expected;
    DropMode drop = DropMode::kAuto;
  } cases[] = {
      {u"01:00:00;00", kNtsc, {1, 0, 0, 0, kTimecodeRate30 | kDrop}},
      {u"01:00:00:00", kNtsc, {1, 0, 0, 0, kTimecodeRate30}},
      {u"01:00:00:00", kNtsc, {1, 0, 0, 0, kTimecodeRate30 | kDrop}, DropMode::kOn},
      {u"01:00:00;00", kNtsc, {1, 0, 0, 0, kTimecodeRate30}, DropMode::kOff},
      {u"01:00:00;00", 25, {1, 0, 0, 0, kTimecodeRate25}, DropMode::kOn},
      {u"1020308", 0, {1, 2, 3, 8, kDrop}},
      {u"2H75s4f", 24, {2, 1, 15, 4, kTimecodeRate24}},
      {u"9:1:2:3:4", 0, {1, 2, 3, 4}},
      {u"10:00:00:00.1", 0, {10, 0, 0, 0, kSecondOfPair}},
      {u"10:00:00:00.0", 0, {10, 0, 0, 0, kFirst}},
      {u"10:00:00:00.1", 25, {10, 0, 0, 0, kTimecodeRate25}},
      {u"10:00:00:00.1", 50, {10, 0, 0, 0, kTimecodeRate25 | kSecondOfPair}},
      {u"01:00:00:00", 72, {1, 0, 0, 0, kFirst}},
      {u"00:00:01:35", 40, {0, 0, 1, 35}},
      {u"00:00:01:35", 100, {0, 0, 1, 35, kTimecodeRate25 | kFirst}},
      {u"???", 25, {0, 0, 0, 0, kTimecodeRate25}},
      {{}, 25, kInvalidTimecode},
  };
  for (const auto& [text, rate, expected, drop] : cases) {
    EXPECT_EQ(ParseTimecode(text, rate, drop), expected) << testing::PrintToString(text) << " at " << rate;
  }
  for (const auto* text : {u"01:02:03:04", u"101:02:03;04"}) EXPECT_EQ(FormatTimecodeText(ParseTimecode(text)), text);
}

TEST(Timecode, UnpacksAGroupOfPictures) {
  // From the top: the drop flag, 5 bits of hours, 6 of minutes, a marker bit, 6 of seconds and 6
  // of pictures.
  constexpr int64_t kCode = 1 << 24 | 23 << 19 | 58 << 13 | 1 << 12 | 59 << 6 | 4;
  EXPECT_EQ(DecodeGopTimecode(kCode, kNtsc), (TimecodeRecord{23, 58, 59, 4, kDrop | kTimecodeRate30}));
  EXPECT_EQ(DecodeGopTimecode(kCode, 2 * kNtsc).flags, kDrop | kFirst | kTimecodeRate30);
  EXPECT_EQ(DecodeGopTimecode(4, 0), (TimecodeRecord{0, 0, 0, 4}));
  EXPECT_EQ(DecodeGopTimecode(-1, 25), kInvalidTimecode);
}

TEST(SubtitleTime, NeedsExactlyFourFields) {
  EXPECT_EQ(ParseSubtitleTime("0:01:02.50"), 625'000'000);
  // The last field is hundredths of a second after a colon too: 08 adds 800,000 units.
  EXPECT_EQ(ParseSubtitleTime("2:00:00:08"), 72'000'800'000);
  // The last text has four fields, but its 7.2e19 units do not fit into 64 bits.
  for (const char* text : {"", "0:01:02", "01:02.50", "0:01:02:50:1", "2000000000:00:00.00"}) {
    EXPECT_FALSE(ParseSubtitleTime(text)) << text;
  }
}

TEST(QpcClock, RunsOnFromTheTimeSet) {
  constexpr Time kDay = 24 * 3600 * kSecond;
  // Taken before the clock is set, so the time elapsed on the clock cannot exceed the upper bound,
  // however slowly the test runs.
  const Time start = MonotonicNow();
  CQPCClock clock;
  clock.SetTime(kDay);
  SleepFor(1ms);
  const Time elapsed = clock.GetTime() - kDay;
  EXPECT_GE(elapsed, kSecond / 1000);
  EXPECT_LE(elapsed, MonotonicNow() - start);
}

}  // namespace
}  // namespace drevo
