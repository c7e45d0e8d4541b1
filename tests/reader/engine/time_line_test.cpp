// Time lines whose pictures keep off the grid of the rate: each picture shows from its own start to the next one's,
// and a request for any time within that gets it, with that start and stop, however the request comes.

#include <algorithm>
#include <cctype>
#include <map>
#include <numeric>
#include <random>
#include <ranges>
#include <sstream>

#include "core/time/seconds.h"
#include "reader/engine/engine_fixture.h"

namespace drevo::test {
namespace {

/// A picture as FFmpeg's decode of the file from its start shows it, on a time line that starts with the first.
struct Shown {
  int number = kNoFrameNumber;
  Time start = 0;
  Time stop = 0;
};

/// A packet that the file cuts short makes no picture: decoded, it would show parts of others.
const std::string kWithoutCutPackets = "-fflags +discardcorrupt";

std::vector<Shown> ShownByFfmpeg(const Path& clip) {
  const std::vector<int> numbers = FrameNumbersOf(clip, kWithoutCutPackets);
  std::istringstream lines(CommandOutput("ffprobe -v error " + kWithoutCutPackets +
                                         " -select_streams v:0 -of csv=p=0 -show_entries"
                                         " frame=best_effort_timestamp_time,pkt_duration_time " +
                                         Quote(clip.string())));
  std::vector<Shown> shown;
  double duration = 0;
  for (std::string line; std::getline(lines, line);) {
    // Side data takes lines of its own. The picture that a decoder gives up at the end may have no stamp; it comes
    // where the one before ends.
    const size_t comma = line.find(',');
    if (comma == std::string::npos || comma == 0 || !(std::isdigit(line.front()) || line.starts_with("N/A"))) continue;
    const bool stamped = std::isdigit(line.front());
    if (!stamped && shown.empty()) throw std::runtime_error("the first picture has no stamp");
    const Time start =
        stamped ? SecondsToTime(std::stod(line.substr(0, comma))) : shown.back().start + SecondsToTime(duration);
    duration = std::stod(line.substr(comma + 1));
    if (!shown.empty()) shown.back().stop = start;
    shown.push_back({kNoFrameNumber, start});
  }
  if (shown.size() != numbers.size() || shown.empty()) throw std::runtime_error("ffprobe and ffmpeg disagree");
  shown.back().stop = shown.back().start + SecondsToTime(duration);
  const Time origin = shown.front().start;
  for (size_t i = 0; i < shown.size(); ++i) shown[i] = {numbers[i], shown[i].start - origin, shown[i].stop - origin};
  return shown;
}

/// Rounded stamps and a decoder's idea of the last picture's length allow this much.
constexpr Time kTolerance = 2 * kMillisecond + 1;

struct Case {
  const char* name;
  Path (*make)();
  const char16_t* options = u"";
};

std::string Numbered(int width, int height, const std::string& rate) {
  return "-f lavfi -i " + Quote(NumberedVideoSource(width, height, rate));
}

const std::string kPinkNoise = "-f lavfi -i anoisesrc=c=pink:r=48000:a=0.3";

/// A phone's: the first picture lasts 0.18 s, and the rest lie half a slot off the grid of 30 a second.
Path LongFirstPicture() {
  return MakeWithFfmpeg("long_first.mp4", Numbered(160, 96, "30") +
                                              " -vf \"settb=1/90000,setpts='if(eq(N,0),0,PTS+0.15/TB)'\" -t 3"
                                              " -c:v libx264 -bf 0 -fps_mode vfr -enc_time_base 1/90000"
                                              " -video_track_timescale 90000");
}

/// x264's own Matroska, from a timecode file of runs of 20, 40, 60 and 100 ms pictures; its durations are all 20 ms.
Path X264WithTimecodes() {
  return MakeWithCommand("x264.mkv",
                         "awk 'BEGIN { print \"# timecode format v2\"; split(\"20 40 60 100\", ms, \" \");"
                         " for (i = 0; i < 200; ++i) { print t + 0; t += ms[int(i / 10) % 4 + 1] } }' > tc.txt"
                         " && ffmpeg -v error -nostdin " +
                             Numbered(96, 64, "50") +
                             " -frames:v 200 -pix_fmt yuv420p -f yuv4mpegpipe - |"
                             " x264 --quiet --demuxer y4m --tcfile-in tc.txt --keyint 30 -o x264.mkv -");
}

/// mkvmerge's, from a timestamps file with gaps of 80 to 200 ms between 25 a second.
Path MkvmergeWithTimestamps() {
  const Path constant = MakeClip({.name = "for_timestamps.mkv", .options = "-c:v libx264 -g 12", .frames = 90});
  return MakeWithCommand("gaps.mkv",
                         "awk 'BEGIN { print \"# timestamp format v2\"; for (i = 0; i < 90; ++i) { print t + 0;"
                         " t += i % 9 == 4 ? 80 + 15 * (i % 8) : 40 } }' > ts.txt"
                         " && (mkvmerge -q -o gaps.mkv --timestamps 0:ts.txt " +
                             Quote(constant.string()) + " || [ $? = 1 ])");
}

/// An MPEG-4 AVI with MP3 sound, where ffmpeg leaves the second slot empty.
Path Mpeg4AviWithMp3() {
  return MakeWithFfmpeg("mp3.avi", Numbered(96, 64, "25") + " " + kPinkNoise +
                                       " -frames:v 60 -t 2.4 -c:v mpeg4 -c:a libmp3lame -ar 44100");
}

/// Film at 23.976 with 3:2 repeat-field flags, in a program stream with AC-3.
Path PulldownProgramStream() {
  return MakeWithCommand("pulldown.vob", "ffmpeg -v error -nostdin " + Numbered(160, 120, "24000/1001") +
                                             " -frames:v 120 -pix_fmt yuv420p -f yuv4mpegpipe - |"
                                             " mpeg2enc -v 0 -f 3 -F 1 -p -g 6 -G 12 -b 2000 -o film.m2v"
                                             " && ffmpeg -v error -nostdin " +
                                             kPinkNoise + " -t 5 -c:a ac3 sound.ac3" +
                                             " && mplex -v 0 -f 8 -o pulldown.vob film.m2v sound.ac3");
}

/// Theora, which gives a picture that repeats the one before no stamp of its own: the Ogg stamps have holes.
Path TheoraWithRepeats() {
  return MakeWithFfmpeg("repeats.ogg", Numbered(96, 64, "25") +
                                           " -vf \"select='not(between(mod(n,12),4,6))'\" -fps_mode vfr -frames:v 60"
                                           " -c:v libtheora -g 12");
}

/// An MPEG-2 MXF cut off as it is while still being written: no footer, no index, its last picture incomplete.
Path CutMxf() {
  const Path whole =
      MakeWithFfmpeg("whole.mxf", Numbered(320, 240, "25") + " " + kPinkNoise +
                                      " -frames:v 78 -c:v mpeg2video -g 12 -bf 2 -q:v 1 -c:a pcm_s16le -ar 48000");
  return MakeWithCommand("cut.mxf", "head -c $(( $(stat -c %s " + Quote(whole.string()) + ") * 31 / 100 )) " +
                                        Quote(whole.string()) + " > cut.mxf");
}

const Case kCases[] = {
    {"long_first_picture", LongFirstPicture},
    {"x264_timecodes", X264WithTimecodes},
    {"mkvmerge_timestamps", MkvmergeWithTimestamps},
    {"mpeg4_avi_mp3", Mpeg4AviWithMp3},
    {"pulldown_program_stream", PulldownProgramStream},
    {"theora_repeats", TheoraWithRepeats},
    {"cut_mxf", CutMxf},
};

class TimeLine : public testing::TestWithParam<Case> {
 protected:
  /// The picture that shows at `time`: past the last, the last.
  const Shown& ShownAt(Time time) const {
    const auto after = std::ranges::upper_bound(shown_, time, {}, &Shown::start);
    return after == shown_.begin() ? shown_.front() : *std::prev(after);
  }

  static testing::AssertionResult Matches(const Delivery& delivery, const Shown& wanted) {
    const FrameTimeRecord record = delivery.Record();
    if (Succeeded(delivery.result) && delivery.Number() == wanted.number &&
        std::abs(record.start - wanted.start) <= kTolerance && std::abs(record.stop - wanted.stop) <= kTolerance) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "wanted picture " << wanted.number << " from " << wanted.start << " to "
                                       << wanted.stop << ", got " << delivery.Number() << " from " << record.start
                                       << " to " << record.stop << " with result " << std::hex << delivery.result;
  }

  /// Asks for 10%, 50% and 90% into each picture in `order`, and keeps the record of each.
  void CheckByTime(const OpenEngine& reader, const std::vector<size_t>& order, const FrameHints& hints) {
    constexpr double kFractions[] = {0.1, 0.5, 0.9};
    int wrong = 0;
    for (const size_t index : order) {
      const Shown& wanted = shown_[index];
      for (size_t i = 0; i < std::size(kFractions); ++i) {
        const double fraction = hints.reverse ? kFractions[std::size(kFractions) - 1 - i] : kFractions[i];
        const Time time = wanted.start + static_cast<Time>(fraction * static_cast<double>(wanted.stop - wanted.start));
        const Delivery delivery = reader.AtTime(time, hints);
        const testing::AssertionResult matches = Matches(delivery, wanted);
        if (!matches && ++wrong <= 5) ADD_FAILURE() << "at " << time << ": " << matches.message();
        if (matches) records_[wanted.number] = delivery.Record();
      }
    }
    EXPECT_EQ(wrong, 0) << "wrong of " << 3 * order.size();
  }

  std::vector<size_t> Forward() const {
    std::vector<size_t> order(shown_.size());
    std::iota(order.begin(), order.end(), 0);
    return order;
  }

  const Path clip_ = GetParam().make();
  const std::vector<Shown> shown_ = ShownByFfmpeg(clip_);
  std::map<int, FrameTimeRecord> records_;
};

TEST_P(TimeLine, EveryPictureShowsOverItsOwnInterval) {
  {
    SCOPED_TRACE("forwards");
    CheckByTime(OpenEngine(clip_, GetParam().options), Forward(), {});
  }
  {
    SCOPED_TRACE("backwards");
    std::vector<size_t> order = Forward();
    std::ranges::reverse(order);
    CheckByTime(OpenEngine(clip_, GetParam().options), order, kReverse);
  }
  {
    SCOPED_TRACE("played backwards from the end");
    const OpenEngine reader(clip_, GetParam().options + std::u16string(u" reverse=true"));
    std::vector<int> numbers;
    for (const Delivery& frame : reader.PlayOut(kReverse)) numbers.push_back(frame.Number());
    std::vector<int> wanted;
    for (const Shown& picture : shown_ | std::views::reverse) wanted.push_back(picture.number);
    EXPECT_EQ(numbers, wanted);
  }
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "at random, direct" : "at random");
    std::vector<size_t> order = Forward();
    std::ranges::shuffle(order, std::mt19937(5));
    CheckByTime(OpenEngine(clip_, GetParam().options), order, {.direct = direct});
  }
}

TEST_P(TimeLine, AnIndexGivesThePictureThatShowsAtItsSlot) {
  const OpenEngine reader(clip_, GetParam().options);
  const Delivery first = reader.At(0);
  ASSERT_TRUE(Matches(first, shown_.front()));
  const double rate = InfoOf(*first.frame).videoFormat.rate;
  // Where a container's length is only an estimate, the last picture's end replaces it once that has been seen.
  reader.At(INT32_MAX);
  const Time length = reader.engine->GetLength();
  ASSERT_GT(rate, 0);
  const double slot = kSecond / rate;
  // What rate and length promise must be what the pictures fill: no slot beyond them, no picture beyond the slots.
  ASSERT_LE(std::abs(length - shown_.back().stop), slot) << "length " << length << " at " << rate << " a second";
  const auto count = static_cast<int32_t>(std::llround(static_cast<double>(length) / slot));

  std::map<int, FrameTimeRecord> records;
  int wrong = 0;
  for (int32_t index = 0; index <= count; ++index) {
    const Delivery delivery = reader.At(index);
    const Shown& wanted = ShownAt(RoundToTime(index * slot));
    const testing::AssertionResult matches = Matches(delivery, wanted);
    if (!matches && ++wrong <= 5) ADD_FAILURE() << "index " << index << ": " << matches.message();
    // Two requests that give one picture give one record.
    const auto [known, added] = records.try_emplace(wanted.number, delivery.Record());
    if (!added && (known->second.start != delivery.Record().start || known->second.stop != delivery.Record().stop)) {
      ADD_FAILURE() << "index " << index << " gives picture " << wanted.number << " another record";
    }
  }
  EXPECT_EQ(wrong, 0) << "wrong of " << count + 1 << " at " << rate << " a second";
  // Past the end, forwards and backwards alike, the last picture.
  EXPECT_EQ(reader.At(count + 10).Number(), shown_.back().number);
  EXPECT_EQ(reader.At(count + 10, kReverse).Number(), shown_.back().number);
}

INSTANTIATE_TEST_SUITE_P(Clips, TimeLine, testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace drevo::test
