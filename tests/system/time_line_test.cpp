// Time lines whose pictures keep off the grid of the rate, read through the reader of the built module: each picture
// shows from its own start to the next one's, and a request for any time within that gets it, with that start and
// stop, however the request comes; what the reader publishes of its rate and length is what the pictures fill.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <ranges>
#include <tuple>

#include "core/time/seconds.h"
#include "support/time_lines.h"
#include "system/host.h"

namespace drevo::test {
namespace {

/// Rounded stamps and a decoder's idea of the last picture's length allow this much.
constexpr Time kTolerance = kTimeLineTolerance;

/// A format that the reader converts its pictures into, as a host that wants RGB asks for it.
const FormatDescriptor kRgb = {.video = {.fourcc = kFourccRGB32}};

/// Whether `delivery` is the picture `wanted`, with its start and stop.
testing::AssertionResult Matches(const Delivery& delivery, const Shown& wanted) {
  const FrameTimeRecord record = delivery.Record();
  if (Succeeded(delivery.result) && delivery.Number() == wanted.number &&
      std::abs(record.start - wanted.start) <= kTolerance && std::abs(record.stop - wanted.stop) <= kTolerance) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "wanted picture " << wanted.number << " from " << wanted.start << " to "
                                     << wanted.stop << ", got " << delivery.Number() << " from " << record.start
                                     << " to " << record.stop << " with result " << std::hex << delivery.result;
}

struct Order {
  const char* name;
  std::string hints;
  /// Null for the source's own format.
  const FormatDescriptor* format = nullptr;
};

class TimeLine : public testing::TestWithParam<TimeLineClip> {
 protected:
  /// The reader opened on the clip; throws where it does not open.
  std::unique_ptr<Host> Opened(const std::string& options = "") const {
    auto host = std::make_unique<Host>();
    if (const HRESULT result = host->OpenReader(clip_.string(), options); result != S_OK) {
      throw std::runtime_error("cannot open " + clip_.string() + ": " + std::to_string(result));
    }
    return host;
  }

  /// Asks for 10%, 50% and 90% into each picture in `order`.
  void CheckByTime(Host& host, const std::vector<size_t>& order, const Order& how) {
    constexpr double kFractions[] = {0.1, 0.5, 0.9};
    const bool reverse = how.hints.find("reverse=true") != std::string::npos;
    int wrong = 0;
    for (const size_t index : order) {
      const Shown& wanted = shown_[index];
      for (size_t i = 0; i < std::size(kFractions); ++i) {
        const double fraction = reverse ? kFractions[std::size(kFractions) - 1 - i] : kFractions[i];
        const Time time = wanted.start + static_cast<Time>(fraction * static_cast<double>(wanted.stop - wanted.start));
        const double seconds = TimeToSeconds(time);
        const Delivery delivery =
            how.format ? host.AtTimeAs(*how.format, seconds, how.hints) : host.AtTime(seconds, how.hints);
        const testing::AssertionResult matches = Matches(delivery, wanted);
        if (!matches && ++wrong <= 5) ADD_FAILURE() << "at " << time << ": " << matches.message();
      }
    }
    EXPECT_EQ(wrong, 0) << "wrong of " << 3 * order.size();
  }

  std::vector<size_t> Forward() const {
    std::vector<size_t> order(shown_.size());
    std::iota(order.begin(), order.end(), 0);
    return order;
  }

  /// The rate of which the shortest picture lasts one frame, and every other but the last a whole number of frames,
  /// where that is one that video is made at. Pictures whose muxer rounded their stamps last a little more or less than
  /// that frame, and some start after their slot: those the picture before hides from every index.
  std::optional<double> ShortestFrameRate() const {
    if (shown_.size() < 3) return std::nullopt;
    const auto lasting = [](const Shown& picture) { return picture.stop - picture.start; };
    const Time shortest =
        std::ranges::min(shown_ | std::views::take(shown_.size() - 1) | std::views::transform(lasting));
    if (shortest <= 0) return std::nullopt;
    for (const Shown& picture : shown_ | std::views::take(shown_.size() - 1)) {
      const double frames = static_cast<double>(lasting(picture)) / static_cast<double>(shortest);
      if (std::abs(frames - std::round(frames)) * static_cast<double>(shortest) > kTolerance) return std::nullopt;
    }
    const double rate = static_cast<double>(kSecond) / static_cast<double>(shortest);
    return MadeAtRateNear(rate) ? std::optional(rate) : std::nullopt;
  }

  const Path clip_ = GetParam().make();
  const std::vector<Shown> shown_ = ShownByFfmpeg(clip_);
};

TEST_P(TimeLine, EveryPictureShowsOverItsOwnInterval) {
  {
    SCOPED_TRACE("forwards");
    CheckByTime(*Opened(), Forward(), {"forwards", ""});
  }
  {
    SCOPED_TRACE("backwards");
    std::vector<size_t> order = Forward();
    std::ranges::reverse(order);
    CheckByTime(*Opened(), order, {"backwards", "reverse=true"});
  }
  {
    SCOPED_TRACE("played backwards from the end");
    const std::unique_ptr<Host> host = Opened("reverse=true");
    std::vector<int> numbers;
    // Each next frame up to the one marked last; a few more than the pictures end a play that would not.
    for (size_t asked = 0; asked < shown_.size() + 10; ++asked) {
      const Delivery frame = host->Next("reverse=true");
      EXPECT_EQ(frame.result, S_OK) << "after " << numbers.size() << " frames";
      if (frame.result != S_OK) break;
      numbers.push_back(frame.Number());
      if (frame.Record().flags & kFrameLast) break;
    }
    std::vector<int> wanted;
    for (const Shown& picture : shown_ | std::views::reverse) wanted.push_back(picture.number);
    EXPECT_EQ(numbers, wanted);
  }
  // At random, once converted as a host that wants RGB has it, and once decoded on the calling thread.
  for (const Order& how :
       {Order{"at random, as RGB", "direct=false", &kRgb}, Order{"at random, direct", "direct=true"}}) {
    SCOPED_TRACE(how.name);
    std::vector<size_t> order = Forward();
    std::ranges::shuffle(order, std::mt19937(5));
    CheckByTime(*Opened(), order, how);
  }
}

TEST_P(TimeLine, AnIndexGivesThePictureThatShowsAtItsSlot) {
  const std::unique_ptr<Host> host = Opened();
  // What rate and length promise must be what the pictures fill, from the open on: no slot beyond them, no picture
  // beyond the slots.
  FormatDescriptor format;
  ASSERT_EQ(host->reader->GetFormat(&format), S_OK);
  const double rate = format.video.rate;
  ASSERT_GT(rate, 0);
  const double slot = kSecond / rate;
  // The slots that begin before `end`.
  const auto slots = [slot](Time end) {
    return static_cast<int32_t>(std::ceil(static_cast<double>(end - kTolerance) / slot));
  };
  const Time opened = SecondsToTime(host->Duration());
  EXPECT_LE(std::abs(opened - shown_.back().stop), kTolerance) << "length at the open, at " << rate << " a second";
  EXPECT_EQ(slots(opened), slots(shown_.back().stop)) << "frames at the open, at " << rate << " a second";

  const Delivery first = host->AtIndex(0);
  ASSERT_TRUE(Matches(first, shown_.front()));
  EXPECT_EQ(first.Info().videoFormat.rate, rate);
  // Once the last picture has been seen, its end is the length.
  host->AtIndex(INT32_MAX);
  const Time length = SecondsToTime(host->Duration());
  ASSERT_LE(std::abs(length - shown_.back().stop), kTolerance) << "length at " << rate << " a second";
  const int32_t count = slots(length);

  std::map<int, FrameTimeRecord> records;
  int wrong = 0;
  for (int32_t index = 0; index <= count; ++index) {
    const Delivery delivery = host->AtIndex(index);
    const Shown& wanted = ShownAt(shown_, RoundToTime(index * slot));
    const testing::AssertionResult matches = Matches(delivery, wanted);
    if (!matches && ++wrong <= 5) ADD_FAILURE() << "index " << index << ": " << matches.message();
    // Two requests that give one picture give one record.
    const auto [known, added] = records.try_emplace(wanted.number, delivery.Record());
    if (!added && (known->second.start != delivery.Record().start || known->second.stop != delivery.Record().stop)) {
      ADD_FAILURE() << "index " << index << " gives picture " << wanted.number << " another record";
    }
  }
  EXPECT_EQ(wrong, 0) << "wrong of " << count + 1 << " at " << rate << " a second";
  // Where the pictures keep to the frames of a rate that video is made at, that is the rate: a slower one lets a
  // picture show between two slots, hidden from every index, and a faster one counts frames that no picture begins.
  if (const std::optional<double> grid = GridRateOf(shown_); grid) {
    EXPECT_NEAR(rate, *grid, kSameRate);
  }
  if (const std::optional<double> frameRate = ShortestFrameRate(); frameRate) {
    int hidden = 0;
    for (const Shown& picture : shown_) {
      if (!records.contains(picture.number) && ++hidden <= 5) {
        ADD_FAILURE() << "no index gives picture " << picture.number;
      }
    }
    EXPECT_EQ(hidden, 0) << "of " << shown_.size() << " at " << rate << " a second, on a grid of " << *frameRate;
  }
  // Past the end, forwards and backwards alike, the last picture.
  EXPECT_EQ(host->AtIndex(count + 10).Number(), shown_.back().number);
  EXPECT_EQ(host->AtIndex(count + 10, "reverse=true").Number(), shown_.back().number);
}

TEST_P(TimeLine, BeyondItsPicturesTheLastOneWithItsOwnRecord) {
  for (const std::string hints : {"", "reverse=true"}) {
    SCOPED_TRACE(hints.empty() ? "forwards" : "backwards");
    // Asked first, before anything has told where the pictures end; a length stated at the open may reach beyond them.
    const std::unique_ptr<Host> host = Opened();
    const Time stated = SecondsToTime(host->Duration());
    for (const Time time : {std::max(stated, shown_.back().stop) - kMillisecond, shown_.back().stop + kSecond}) {
      EXPECT_TRUE(Matches(host->AtTime(TimeToSeconds(time), hints), shown_.back())) << "at " << time;
    }
    FormatDescriptor format;
    ASSERT_EQ(host->reader->GetFormat(&format), S_OK);
    const double slot = kSecond / format.video.rate;
    const auto beyond = static_cast<int32_t>(static_cast<double>(shown_.back().stop + kSecond) / slot);
    EXPECT_TRUE(Matches(Opened()->AtIndex(beyond, hints), shown_.back())) << "index " << beyond;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, TimeLine, testing::ValuesIn(TimeLineClipsForThisBuild()),
                         [](const auto& test) { return std::string(test.param.name); });

/// Files cut short anywhere from a fifth of their bytes on, in steps of a twentieth, as a copy broken off or a file
/// still being written may end: every picture that FFmpeg's decode gives, with its own start and stop, asked for by
/// time forwards, and in the older mode as stills at random and played.
class CutAnywhere : public testing::TestWithParam<std::tuple<CutClip, int>> {
 protected:
  /// Asks `ask` for the middle of each picture in `order`.
  void CheckInOrder(const std::vector<size_t>& order, const std::function<Delivery(double)>& ask) const {
    int wrong = 0;
    for (const size_t index : order) {
      const Shown& wanted = shown_[index];
      const Time time = (wanted.start + wanted.stop) / 2;
      const testing::AssertionResult matches = Matches(ask(TimeToSeconds(time)), wanted);
      if (!matches && ++wrong <= 5) ADD_FAILURE() << "at " << time << ": " << matches.message();
    }
    EXPECT_EQ(wrong, 0) << "wrong of " << order.size();
  }

  const Path clip_ = std::get<0>(GetParam()).make(std::get<1>(GetParam()));
  const std::vector<Shown> shown_ = ShownByFfmpeg(clip_);
};

TEST_P(CutAnywhere, EveryPictureShowsOverItsOwnIntervalInBothModes) {
  // A transport stream gives out the packet that the cut falls in as far as the file holds it, and FFmpeg shows the
  // picture of that packet made up of others, as a number that has shown before: the module leaves it out.
  int highest = -1;
  for (const Shown& picture : shown_) {
    if (picture.number <= highest) GTEST_SKIP() << "FFmpeg shows the picture that the cut leaves half";
    highest = picture.number;
  }
  std::vector<size_t> forwards(shown_.size());
  std::iota(forwards.begin(), forwards.end(), 0);
  std::vector<size_t> scattered = forwards;
  std::ranges::shuffle(scattered, std::mt19937(5));
  {
    SCOPED_TRACE("forwards");
    Host host;
    ASSERT_EQ(host.OpenReader(clip_.string()), S_OK);
    CheckInOrder(forwards, [&](double seconds) { return host.AtTime(seconds); });
  }
  {
    SCOPED_TRACE("older mode, stills at random");
    Host host;
    ASSERT_EQ(host.OpenPlayer(clip_.string(), "stravex=false frameget_maxtime=20000"), S_OK);
    CheckInOrder(scattered, [&](double seconds) { return host.Still(seconds); });
  }
  {
    SCOPED_TRACE("older mode, played");
    Host host;
    ASSERT_EQ(host.OpenPlayer(clip_.string(), "stravex=false"), S_OK);
    ASSERT_EQ(host.player->Play(), S_OK);
    const std::vector<Delivery> played = host.receiver.TakeToEnd();
    EXPECT_EQ(played.size(), shown_.size());
    for (size_t i = 0; i < std::min(played.size(), shown_.size()); ++i) {
      EXPECT_TRUE(Matches(played[i], shown_[i])) << i;
    }
  }
}

#ifdef __SANITIZE_THREAD__
// The thread sanitizer, which is there for the threads and not for where a cut falls, takes a few of the cuts.
constexpr int kCutPercents[] = {30, 60, 90};
#else
constexpr int kCutPercents[] = {20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95};
#endif

INSTANTIATE_TEST_SUITE_P(Clips, CutAnywhere,
                         testing::Combine(testing::ValuesIn(CutClips()), testing::ValuesIn(kCutPercents)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_at_" +
                                  std::to_string(std::get<1>(test.param));
                         });

}  // namespace
}  // namespace drevo::test
