// Conversions between timecode labels, frame counts, times and text.
//
// Rates are in pictures a second. Above 45 a label names a pair of pictures, and a field flag tells which of the two.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drevo/records.h"

namespace drevo {

enum class DropMode {
  kAuto = -1,  ///< As the record or the text says.
  kOff,
  kOn
};

inline constexpr TimecodeRecord kInvalidTimecode = {.flags = kTimecodeInvalid};

constexpr bool IsValidTimecode(const TimecodeRecord& timecode) { return !(timecode.flags & kTimecodeInvalid); }

/// The pictures before the label, kept to 32 bits; -1 for an invalid record. A rate of 0 is taken from the record's
/// class, or is 30. Frames are dropped only at a nominal 30 or 60.
int32_t TimecodeToFrames(const TimecodeRecord& timecode, double rate = 0, DropMode drop = DropMode::kAuto);

/// Invalid for a negative count. The wish for drop-frame labels is granted only at 29.97 and 59.94.
TimecodeRecord FramesToTimecode(int32_t count, double rate, bool dropFrame = false);

/// The label of the frame that shows at `time`, or 2 ms later. A duration of 0 or less stands for 29.97 frames a
/// second. Invalid for a negative time, and when the count does not fit in 32 bits.
TimecodeRecord TimeToTimecode(Time time, Time frameDuration, bool dropFrame = false);

/// Carries overflowing fields, at the rate of the record's class: 75 seconds become a minute and 15.
[[nodiscard]] TimecodeRecord NormalizeTimecode(const TimecodeRecord& timecode);

/// Reads "01:02:03:04", "01:02:03;04" (drop-frame), "01020304" or "1h2m3s4f"; a final ".0" or ".1" names the field.
/// With a rate above 0 the record is normalised and gets its class. With `kAuto`, a text that does not have ':' before
/// its frames counts as drop-frame, where the rate allows it. A null view is invalid; other unreadable text is zero.
TimecodeRecord ParseTimecode(std::u16string_view text, double rate = 0, DropMode drop = DropMode::kAuto);

/// The label of a video track's first frame, by which its later frames are labelled.
struct StartTimecode {
  int32_t frames = -1;  ///< As a frame count; -1 when the track has none.
  bool dropFrame = false;
  bool fromOption = false;  ///< Set by the host, not found in the source.
};

/// The start that the host's option `option` sets, else the one that the source states (`stated`), at `rate`; none
/// where both texts are empty.
StartTimecode ChooseStartTimecode(std::u16string_view option, std::u16string_view stated, double rate);

/// The label of the frame that shows at `time`, counted on from `start` where there is one: the label of the time
/// alone otherwise. Flagged with where the start came from.
TimecodeRecord TimecodeAt(Time time, double frameDuration, const StartTimecode& start);

/// "01:02:03:04", with ';' before the frames of a drop-frame label.
std::u16string FormatTimecodeText(const TimecodeRecord& timecode);

/// Unpacks the 25-bit time code of an MPEG group of pictures; invalid when `code` is negative. A rate above 0 gives the
/// record its class.
TimecodeRecord DecodeGopTimecode(int64_t code, double rate);

}  // namespace drevo
