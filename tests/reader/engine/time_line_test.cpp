// Time lines whose pictures keep off the grid of the rate: each picture shows from its own start to the next one's,
// and a request for any time within that gets it, with that start and stop, however the request comes.

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <ranges>

#include "core/time/seconds.h"
#include "reader/engine/engine_fixture.h"
#include "support/time_lines.h"

namespace drevo::test {
namespace {

/// Rounded stamps and a decoder's idea of the last picture's length allow this much.
constexpr Time kTolerance = 2 * kMillisecond + 1;

class TimeLine : public testing::TestWithParam<TimeLineClip> {
 protected:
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

  /// The rate whose frames every picture but the last lasts a whole number of, where that is one that video is made at.
  std::optional<double> GridRate() const {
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
    constexpr double kMadeAt[] = {15, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    const bool isMadeAt = std::ranges::any_of(kMadeAt, [&](double usual) { return std::abs(rate - usual) < 0.01; });
    return isMadeAt ? std::optional(rate) : std::nullopt;
  }

  const Path clip_ = GetParam().make();
  const std::vector<Shown> shown_ = ShownByFfmpeg(clip_);
  std::map<int, FrameTimeRecord> records_;
};

TEST_P(TimeLine, EveryPictureShowsOverItsOwnInterval) {
  {
    SCOPED_TRACE("forwards");
    CheckByTime(OpenEngine(clip_), Forward(), {});
  }
  {
    SCOPED_TRACE("backwards");
    std::vector<size_t> order = Forward();
    std::ranges::reverse(order);
    CheckByTime(OpenEngine(clip_), order, kReverse);
  }
  {
    SCOPED_TRACE("played backwards from the end");
    const OpenEngine reader(clip_, u"reverse=true");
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
    CheckByTime(OpenEngine(clip_), order, {.direct = direct});
  }
}

TEST_P(TimeLine, AnIndexGivesThePictureThatShowsAtItsSlot) {
  const OpenEngine reader(clip_);
  // What rate and length promise must be what the pictures fill, from the open on: no slot beyond them, no picture
  // beyond the slots.
  const double rate = reader.engine->GetDescriptor().video.rate;
  ASSERT_GT(rate, 0);
  const double slot = kSecond / rate;
  // The slots that begin before `end`.
  const auto slots = [slot](Time end) {
    return static_cast<int32_t>(std::ceil(static_cast<double>(end - kTolerance) / slot));
  };
  const Time opened = reader.engine->GetLength();
  EXPECT_LE(std::abs(opened - shown_.back().stop), kTolerance) << "length at the open, at " << rate << " a second";
  EXPECT_EQ(slots(opened), slots(shown_.back().stop)) << "frames at the open, at " << rate << " a second";

  const Delivery first = reader.At(0);
  ASSERT_TRUE(Matches(first, shown_.front()));
  EXPECT_EQ(InfoOf(*first.frame).videoFormat.rate, rate);
  // Once the last picture has been seen, its end is the length.
  reader.At(INT32_MAX);
  const Time length = reader.engine->GetLength();
  ASSERT_LE(std::abs(length - shown_.back().stop), kTolerance) << "length at " << rate << " a second";
  const int32_t count = slots(length);

  std::map<int, FrameTimeRecord> records;
  int wrong = 0;
  for (int32_t index = 0; index <= count; ++index) {
    const Delivery delivery = reader.At(index);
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
  // Where every picture but the last lasts a whole number of the shortest one's, and that is a frame of a rate that
  // video is made at, the rate is that one: a slower one lets a picture show between two slots, hidden from every
  // index.
  if (const std::optional<double> grid = GridRate(); grid) {
    int hidden = 0;
    for (const Shown& picture : shown_) {
      if (!records.contains(picture.number) && ++hidden <= 5) {
        ADD_FAILURE() << "no index gives picture " << picture.number;
      }
    }
    EXPECT_EQ(hidden, 0) << "of " << shown_.size() << " at " << rate << " a second, on a grid of " << *grid;
  }
  // Past the end, forwards and backwards alike, the last picture.
  EXPECT_EQ(reader.At(count + 10).Number(), shown_.back().number);
  EXPECT_EQ(reader.At(count + 10, kReverse).Number(), shown_.back().number);
}

TEST_P(TimeLine, BeyondItsPicturesTheLastOneWithItsOwnRecord) {
  for (const FrameHints& hints : {FrameHints{}, kReverse}) {
    SCOPED_TRACE(hints.reverse ? "backwards" : "forwards");
    // Asked first, before anything has told where the pictures end; a length stated at the open may reach beyond them.
    const OpenEngine reader(clip_);
    const Time stated = reader.engine->GetLength();
    for (const Time time : {std::max(stated, shown_.back().stop) - kMillisecond, shown_.back().stop + kSecond}) {
      EXPECT_TRUE(Matches(reader.AtTime(time, hints), shown_.back())) << "at " << time;
    }
    const double slot = kSecond / reader.engine->GetDescriptor().video.rate;
    const auto beyond = static_cast<int32_t>(static_cast<double>(shown_.back().stop + kSecond) / slot);
    EXPECT_TRUE(Matches(OpenEngine(clip_).At(beyond, hints), shown_.back())) << "index " << beyond;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, TimeLine, testing::ValuesIn(TimeLineClips()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace drevo::test
