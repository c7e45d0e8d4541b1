/*
 * Turns labels, times and text into one another by way of a 32-bit count of pictures.
 * `TimecodeToFrames` and `FramesToTimecode` are the two directions, and the functions for times,
 * text, normalising and start labels are built on them. Both derive label rate, pairing and
 * drop-frame permission from a picture rate through `Counting`, so they must stay inverse to each
 * other. Invalid input travels as an invalid record or as -1, and no state is kept between calls.
 */
#include "core/time/timecode.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/text/case.h"
#include "platform/text/format.h"

namespace drevo {
namespace {

constexpr uint32_t kFieldFlags = kTimecodeFirstField | kTimecodeSecondField;
constexpr uint32_t kDefaultRate = 30;
constexpr uint32_t kHighestUnpairedRate = 45;

// Drop-frame counting skips the first two labels of each minute, except every tenth.
constexpr uint32_t kDropFrameRate = 30;
constexpr uint32_t kSkippedPerMinute = 2;
constexpr uint32_t kFramesPerShortMinute = 60 * kDropFrameRate - kSkippedPerMinute;
// Ten minutes are ten short ones plus the two labels that the tenth minute keeps: 10 * 1798 + 2 =
// 17982 frames.
constexpr uint32_t kFramesPerTenMinutes = 10 * kFramesPerShortMinute + kSkippedPerMinute;

/// How labels count at a given picture rate.
struct Counting {
  explicit Counting(double rate) {
    // Zero, negative and NaN rates all become 0; the cap keeps the cast in range for huge ones.
    const auto nominal = rate > 0 ? static_cast<uint32_t>(std::min<double>(std::round(rate), INT32_MAX)) : 0;
    paired = nominal > kHighestUnpairedRate;
    // 59.94 rounds to 60 and so counts 30 labels a second, each for two pictures.
    labelRate = paired ? nominal / 2 : nominal;
    // True for 29.97, which lies 0.03 below its nominal rate, but not for exactly 30.
    mayDrop = (nominal == kDropFrameRate || nominal == 2 * kDropFrameRate) && nominal - rate >= 0.005;
  }

  uint32_t labelRate;  ///< Labels a second; 0 when there is no rate.
  bool paired;
  bool mayDrop;
};

/// The class of a whole rate. Above 45 it is that of half the rate, marked as doubled.
uint32_t RateFlags(uint32_t rate) {
  const bool doubled = rate > kHighestUnpairedRate;
  const uint32_t mark = doubled ? kTimecodeFirstField : 0;
  switch (doubled ? rate / 2 : rate) {
    case 24: return mark | kTimecodeRate24;
    case 25: return mark | kTimecodeRate25;
    case 30: return mark | kTimecodeRate30;
    default: return mark;
  }
}

uint32_t RateOfClass(uint32_t flags) {
  return flags & kTimecodeRate25 ? 25 : flags & kTimecodeRate24 ? 24 : kDefaultRate;
}

/// The labels that drop-frame counting has skipped before frame `count`.
uint32_t SkippedBefore(uint32_t count) {
  // The first minute of each ten keeps its two extra labels, hence the shift by 2; `max` stops the
  // unsigned subtraction from wrapping for frames 0 and 1. Frame 1799 has skipped nothing, frame
  // 1800 has skipped 2 and becomes label 1802, which is 00:01:00;02. Frame 17982 has skipped 18
  // and becomes label 18000, which is 00:10:00;00.
  const uint32_t rest = std::max(count % kFramesPerTenMinutes, kSkippedPerMinute) - kSkippedPerMinute;
  return kSkippedPerMinute * (9 * (count / kFramesPerTenMinutes) + rest / kFramesPerShortMinute);
}

/// The NTSC durations are no whole numbers of 100 ns; counting with the rounded ones would drift.
double ExactDuration(Time duration) {
  constexpr double kNtscSecond = kSecond * 1.001;
  // The exact value is 333,666.67, so containers may state 333,666 or 333,667; the window takes in
  // both.
  if (duration <= 0 || (duration > 333'660 && duration < 333'670)) return kNtscSecond / 30;
  if (duration > 417'000 && duration < 417'200) return kNtscSecond / 24;
  if (duration > 166'830 && duration < 166'840) return kNtscSecond / 60;
  return static_cast<double>(duration);
}

/// A label as it was written.
struct WrittenLabel {
  TimecodeRecord timecode;  ///< Its flags hold only the field, if one was named.
  DropMode drop;
};

/// The index of the field that a unit letter follows, counted from the frames.
std::optional<size_t> FieldOfUnit(char16_t c) {
  // The order of the letters must match that of `fields` in `ScanLabel`, because the position is
  // used as an index there.
  const size_t field = std::u16string_view(u"fsmh").find(ToLower(c));
  return field == std::u16string_view::npos ? std::nullopt : std::optional(field);
}

/// Reads from right to left, because it is the leading fields that may be missing.
WrittenLabel ScanLabel(std::u16string_view text, DropMode drop) {
  const bool allDigits = std::ranges::all_of(text, IsAsciiDigit);
  TimecodeRecord timecode;
  uint32_t* const fields[] = {&timecode.frames, &timecode.seconds, &timecode.minutes, &timecode.hours};
  size_t field = 0;
  uint32_t number = 0;
  uint32_t weight = 1;

  for (size_t i = text.size(); i-- > 0;) {
    const char16_t c = text[i];
    if (IsAsciiDigit(c)) {
      number += (c - u'0') * weight;
      weight *= 10;
    } else if (c == u'.') {
      // What was read so far stood behind the point, so it names the field; the digits to the left
      // of it start afresh as the frames.
      timecode.flags = number > 0 ? kTimecodeSecondField : kTimecodeFirstField;
      number = 0;
      weight = 1;
    }
    // The mode is settled once and then stays. A ':' counts only while the frames are being read,
    // so the ones further left in "01:02:03;04" change nothing.
    if (drop == DropMode::kAuto && c == u';') drop = DropMode::kOn;
    if (drop == DropMode::kAuto && c == u':' && field == 0) drop = DropMode::kOff;

    const std::optional<size_t> unit = FieldOfUnit(c);
    // The leftmost character closes the last number even without a separator. In a text of digits
    // only, each pair is a field: "01020304" gives frames 4, seconds 3, minutes 2, hours 1.
    if (unit || c == u':' || c == u';' || i == 0 || (allDigits && weight == 100)) {
      if (field < std::size(fields)) *fields[field] = number;
      // Read backwards, a letter comes before its own digits: it closes the field to its right and
      // names the next one. In "3s4f" the 's' stores 4 as frames and makes 3 the seconds.
      field = unit.value_or(field + 1);
      number = 0;
      weight = 1;
    }
  }
  return {timecode, drop};
}

}  // namespace

int32_t TimecodeToFrames(const TimecodeRecord& timecode, double rate, DropMode drop) {
  if (!IsValidTimecode(timecode)) return -1;
  const Counting counting(rate);
  const uint32_t labelRate = counting.labelRate != 0 ? counting.labelRate : RateOfClass(timecode.flags);
  const bool dropping = drop == DropMode::kAuto ? timecode.flags & kTimecodeDropFrame : drop == DropMode::kOn;

  const uint32_t minutes = timecode.hours * 60 + timecode.minutes;
  uint32_t count = (minutes * 60 + timecode.seconds) * labelRate + timecode.frames;
  // Takes back the skipped labels, two for each minute that is not a tenth: at 00:10:00;00 that is
  // 18000 - 2 * (10 - 1) = 17982, the reverse of `SkippedBefore`.
  if (dropping && labelRate == kDropFrameRate) count -= kSkippedPerMinute * (minutes - minutes / 10);
  // A field flag doubles the count even when the rate is unknown or low, so callers that don't
  // want this must clear the flag first.
  if (counting.paired || timecode.flags & kFieldFlags)
    count = 2 * count + (timecode.flags & kTimecodeSecondField ? 1 : 0);
  return static_cast<int32_t>(count);
}

TimecodeRecord FramesToTimecode(int32_t count, double rate, bool dropFrame) {
  if (count < 0) return kInvalidTimecode;
  const Counting counting(rate);
  uint32_t flags = RateFlags(counting.labelRate);
  auto label = static_cast<uint32_t>(count);
  if (counting.paired) {
    // The parity has to be read before the halving loses it. Skipping comes after the halving,
    // because it applies to labels and not to pictures: at 59.94, count 3600 is label 1800, shown
    // as 00:01:00;02.
    flags |= label % 2 == 0 ? kTimecodeFirstField : kTimecodeSecondField;
    label /= 2;
  }
  if (dropFrame && counting.mayDrop) {
    flags |= kTimecodeDropFrame;
    label += SkippedBefore(label);
  }
  // Without a rate the labels count at 30, which also avoids a division by zero.
  const uint32_t labelRate = counting.labelRate != 0 ? counting.labelRate : kDefaultRate;
  const uint32_t seconds = label / labelRate;
  return {seconds / 3600, seconds / 60 % 60, seconds % 60, label % labelRate, flags};
}

TimecodeRecord TimeToTimecode(Time time, Time frameDuration, bool dropFrame) {
  // Containers round their stamps, so a frame may seem to start a little early.
  constexpr double kBias = 2 * kMillisecond;
  const double duration = ExactDuration(frameDuration);
  const double count = std::trunc((static_cast<double>(time) + kBias) / duration);
  // `time` itself is tested because the bias would lift -1 ms to frame 0. The count is compared as
  // a double, before the cast could overflow.
  if (time < 0 || count > INT32_MAX) return kInvalidTimecode;
  return FramesToTimecode(static_cast<int32_t>(count), kSecond / duration, dropFrame);
}

TimecodeRecord NormalizeTimecode(const TimecodeRecord& timecode) {
  if (!IsValidTimecode(timecode)) return timecode;
  const uint32_t labelRate = RateOfClass(timecode.flags);
  const bool dropping = timecode.flags & kTimecodeDropFrame && labelRate == kDropFrameRate;
  // Rebuilds a picture rate that makes `Counting` agree with the flags: a field flag needs the
  // doubled rate to be paired, and dropping needs one just below nominal, such as 30 / 1.001.
  const double rate = labelRate * (timecode.flags & kFieldFlags ? 2 : 1) / (dropping ? 1.001 : 1);
  return FramesToTimecode(TimecodeToFrames(timecode), rate, dropping);
}

TimecodeRecord ParseTimecode(std::u16string_view text, double rate, DropMode drop) {
  // An empty view that is not null goes on and is read as zero.
  if (!text.data()) return kInvalidTimecode;
  auto [timecode, mode] = ScanLabel(text, drop);
  if (rate > 0) {
    const Counting counting(rate);
    if (!counting.mayDrop) mode = DropMode::kOff;
    // A field flag left here would make `TimecodeToFrames` double the count at a rate without
    // pairs.
    if (!counting.paired) timecode.flags = 0;
    timecode = FramesToTimecode(TimecodeToFrames(timecode, rate, mode), rate, mode == DropMode::kOn);
  }
  // The mode is still `kAuto` for a text such as "01020304"; its label is counted without skipping
  // and only marked here.
  if (mode != DropMode::kOff && IsValidTimecode(timecode)) timecode.flags |= kTimecodeDropFrame;
  return timecode;
}

std::u16string FormatTimecodeText(const TimecodeRecord& timecode) {
  return FormatWide("%02u:%02u:%02u%c%02u", timecode.hours, timecode.minutes, timecode.seconds,
                    timecode.flags & kTimecodeDropFrame ? ';' : ':', timecode.frames);
}

TimecodeRecord DecodeGopTimecode(int64_t code, double rate) {
  if (code < 0) return kInvalidTimecode;
  // Bit 12, the marker between seconds and minutes in the MPEG layout, is passed over.
  const auto bits = [code](int first, int count) { return static_cast<uint32_t>(code >> first) & ((1u << count) - 1); };
  const Counting counting(rate);
  // `RateFlags` marks pairs only when given the full rate, so the halving is undone first.
  const uint32_t rateFlags = RateFlags(counting.paired ? 2 * counting.labelRate : counting.labelRate);
  return {.hours = bits(19, 5),
          .minutes = bits(13, 6),
          .seconds = bits(6, 6),
          .frames = bits(0, 6),
          .flags = rateFlags | (bits(24, 1) ? kTimecodeDropFrame : 0)};
}

StartTimecode ChooseStartTimecode(std::u16string_view option, std::u16string_view stated, double rate) {
  const std::u16string_view text = option.empty() ? stated : option;
  if (text.empty()) return {};
  const TimecodeRecord start = ParseTimecode(text, rate);
  // An invalid label gives -1, which is also how `StartTimecode` says that there is no start.
  return {TimecodeToFrames(start, rate), bool(start.flags & kTimecodeDropFrame), !option.empty()};
}

TimecodeRecord TimecodeAt(Time time, double frameDuration, const StartTimecode& start) {
  TimecodeRecord timecode = TimeToTimecode(time, std::llround(frameDuration), start.dropFrame);
  if (start.frames < 0 || !IsValidTimecode(timecode)) return timecode;

  const double rate = kSecond / frameDuration;
  // Both counts are in pictures, so the field carries over at paired rates. The sum is formed in
  // 64 bits and capped below, because two 32-bit counts could overflow.
  const int64_t frames = int64_t{TimecodeToFrames(timecode, rate)} + start.frames;
  timecode = FramesToTimecode(static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX)), rate, start.dropFrame);
  timecode.flags |= start.fromOption ? kTimecodeFromOption : kTimecodeFromSource;
  return timecode;
}

}  // namespace drevo
