/*
 * Checks how a DASH manifest becomes times, URLs and a choice of stream. Levels holds the XML for
 * each level of an MPD, PresentationOf parses the text, and PlanOf selects a video Representation
 * and turns it into a DASHReprStream, which is then asked for addresses, counts and times. Show
 * writes an address as a short text, so that a whole plan compares as a list of strings.
 * Durations, dates, URLs and templates are tested by direct calls.
 */
#include <gtest/gtest.h>

#include "dash/dash_options.h"
#include "dash/mpd/mpd_time.h"
#include "dash/mpd/repr_stream.h"
#include "dash/stream/ffmpeg_demuxer.h"
#include "props/props.h"
#include "props/schema.h"
#include "reader/sources/ffmpeg/source_fixtures.h"
#include "support/mutation.h"

namespace drevo::dash {
namespace {

using Texts = std::vector<std::string>;

Presentation PresentationOf(std::string_view text) {
  const XMLNodePtr mpd = LoadMpdDocument(text);
  return {mpd, GetNode(mpd, u"Period"), "http://h/d"};
}

// A case fills in the levels it needs. Designated initializers must follow the order of the
// fields, so moving a field breaks the cases that name it.
struct Levels {
  // These ten seconds bound the segments that are counted by duration or by an open repeat. A case
  // that sets its own attributes loses them.
  std::string mpdAttributes = "type='static' mediaPresentationDuration='PT10S'";
  std::string mpd, period, set, representation;
  std::string periodAttributes;

  std::string Text() const {
    return "<MPD " + mpdAttributes + ">" + mpd + "<Period " + periodAttributes + ">" + period +
           "<AdaptationSet mimeType='video/mp4'>" + set + "<Representation id='hd' bandwidth='800'>" + representation +
           "</Representation></AdaptationSet></Period></MPD>";
  }
};

std::unique_ptr<DASHReprStream> PlanOf(const Levels& levels) {
  // `value` throws if the manifest offers no usable video. The Presentation is a temporary, so the
  // plan has to keep what it needs of it.
  return CreateDashReprStream(
      SelectRepresentation(PresentationOf(levels.Text()), StreamKind::kVideo, 0, Quality::kHigh).value());
}

/// "url", "url first-last", or "-" for none; a '?' follows one that may be missing.
std::string Show(const std::optional<SegmentAddress>& address) {
  if (!address) return "-";
  const auto [first, last] = address->range;
  return address->url + (address->mayBeMissing ? "?" : "") +
         (address->range == HttpRange() ? "" : " " + std::to_string(first) + "-" + std::to_string(last));
}

std::string Timeline(const std::string& runs) {
  // Ten units make a second, and `$Time$` puts the start of each segment into its URL, so the
  // addresses show the computed times.
  return "<SegmentTemplate timescale='10' media='$Time$'><SegmentTimeline>" + runs +
         "</SegmentTimeline></SegmentTemplate>";
}

TEST(MpdTime, Durations) {
  // Ten million units make a second. The odd values are the exact ones rounded to single
  // precision: an hour is 36,000,000,000, where neighbouring floats are 4096 apart, and becomes
  // 35,999,997,952. A month has no fixed length, so P1MT1S is refused while zero months pass. Two
  // billion hours would overflow 64 bits.
  const std::pair<std::u16string_view, Time> cases[] = {
      {u"PT0.5S", 5'000'000},
      {u"PT10.25S", 102'500'000},
      {u"PT2M3.5S", 1'235'000'064},
      {u"PT1H", 35'999'997'952},
      {u"PT1H30M", 54'000'001'024},
      {u"P0Y0M0DT0H3M30S", 2'100'000'000},
      {u"P1DT1S", 864'009'977'856},
      {u"PT1.50000000000000S", 15'000'000},
      {u"P1MT1S", -1},
      {u"PT2000000000H", -1},
      {u"PT10", -1},
      {u"PT", -1},
      {u"", -1},
  };
  for (const auto& [text, duration] : cases) EXPECT_EQ(ParseIsoDuration(text), duration) << test::Path(text);
}

TEST(MpdTime, Dates) {
  for (const auto text : {u"2016-11-01T10:20:30Z", u"2016-11-01T10:20:30", u"2016-11-01T10:20:30.5+01:00"}) {
    EXPECT_EQ(ParseXsDateTime(text), 1'477'995'630);
  }
  for (const auto text : {u"", u"2016-11-01", u"2016-11-01T10:20", u"1969-12-31T10:20:30Z"}) {
    EXPECT_EQ(ParseXsDateTime(text), std::nullopt);
  }
}

TEST(SegmentUrl, Resolves) {
  // Base, relative URL, byte range, result. The base counts as a directory with or without a final
  // slash; /b keeps its scheme and host, and a full URL replaces it. A range without a start
  // begins at 0, while one without an end, or with its end before its start, is dropped. A bare
  // host, a missing host or a scheme other than HTTP gives no address.
  const std::array<const char*, 4> cases[] = {
      {"http://h/a", "b", "", "http://h/a/b"},
      {"HTTP://h:80/a/", "b", "0-999", "HTTP://h:80/a/b 0-999"},
      {"https://h/a/", "/b", "-7", "https://h/b 0-7"},
      {"http://h/a", "https://o/b", "500-", "https://o/b"},
      {"http://h/a", "", "5000000000-6000000000", "http://h/a 5000000000-6000000000"},
      {"http://h", "b", "9-3", "http://h/b"},
      {"http://h", "", "", "-"},
      {"http://:80", "b", "", "-"},
      {"ftp://h", "b", "", "-"},
  };
  for (const auto& [base, relative, range, shown] : cases) EXPECT_EQ(Show(ResolveUrl(base, relative, range)), shown);
  // The query has to go before the last slash is sought, or the one in x/y would be taken.
  EXPECT_EQ(GetUrlDirectory("http://h/d/a.mpd?token=x/y"), "http://h/d");
}

TEST(SegmentUrl, ExpandsTemplates) {
  // An unknown name loses its dollar signs, and $$ stands for one. Text behind a width is copied
  // as it is, %s included, and a huge width is cut down to 49 characters in all.
  const std::pair<const char*, std::string> cases[] = {
      {"plain", "plain"},
      {"$RepresentationID$/Time-$Number%05d$_$Bandwidth$", "hd/Time-00005_4000000000"},
      {"$Time%012d$.$Time$", "005000000000.5000000000"},
      {"a$$b$Other$", "a$bOther"},
      {"$Number%0n$ $Number%02d%s$", "5 05%s"},
      {"$Number%0999999999d$", std::string(48, '0') + "5"},
  };
  for (const auto& [pattern, url] : cases) {
    EXPECT_EQ(ExpandDashTemplate(pattern, {"hd", 4'000'000'000, 5, 5'000'000'000}), url);
  }
}

// A relative BaseURL extends those above it and an absolute one replaces them. A segment
// description on the Representation goes before one on its AdaptationSet, and a list entry without
// a URL means a range of the base file.
TEST(ReprStream, AddressesItsSegments) {
  const std::string list = "<SegmentList><SegmentURL media='s'/></SegmentList>";
  // The initialization segment, then the media segments.
  const std::pair<Levels, Texts> cases[] = {
      {{.mpd = "<BaseURL>m/</BaseURL>", .period = list + "<BaseURL>p</BaseURL>"}, {"-", "http://h/d/m/p/s"}},
      {{.mpd = "<BaseURL>m/</BaseURL>", .set = "<BaseURL>http://o/</BaseURL>" + list}, {"-", "http://o/s"}},
      {{.mpd = "<BaseURL>./</BaseURL>", .set = list, .representation = "<BaseURL>r/</BaseURL>"},
       {"-", "http://h/d/r/s"}},
      {{.set = "<SegmentTemplate media='t'/>",
        .representation = "<BaseURL>f</BaseURL><SegmentList><Initialization range='0-9'/>"
                          "<SegmentURL mediaRange='10-19'/><SegmentURL mediaRange='20-29'/></SegmentList>"},
       {"http://h/d/f 0-9", "http://h/d/f 10-19", "http://h/d/f 20-29"}},
      {{.representation = "<BaseURL>f</BaseURL><SegmentBase><Initialization range='0-9'/></SegmentBase>"},
       {"-", "http://h/d/f"}},
      {{.representation = "<BaseURL range='5-9'>f</BaseURL><SegmentBase><Initialization sourceURL='i'/></SegmentBase>"},
       {"http://h/d/i", "http://h/d/f 5-9"}},
      {{.set = "<BaseURL>f</BaseURL>"}, {"-"}},
      {{.set = "<SegmentTemplate duration='5' initialization='$RepresentationID$' media='$Bandwidth$-$Number$'/>"},
       {"http://h/d/hd", "http://h/d/800-1", "http://h/d/800-2", "http://h/d/800-3?"}},
      {{.set = "<SegmentTemplate duration='6' startNumber='0' initialization='x' media='$Number$'>"
               "<Initialization sourceURL='i'/></SegmentTemplate>"},
       {"http://h/d/i", "http://h/d/0", "http://h/d/1?"}},
      {{.set = Timeline("<S t='0' d='10' r='1'/><S d='5'/><S t='70' d='5'/><S t='0' d='5'/>")},
       {"-", "http://h/d/0", "http://h/d/10", "http://h/d/20", "http://h/d/70", "http://h/d/75"}},
      {{.set = Timeline("<S d='20' r='-1'/><S t='40' d='35' r='-1'/>")},
       {"-", "http://h/d/0", "http://h/d/20", "http://h/d/40", "http://h/d/75?"}},
  };
  for (const auto& [levels, expected] : cases) {
    const auto plan = PlanOf(levels);
    Texts addresses{Show(plan->GetInitSegment())};
    // Ten is more than any case expects, so surplus segments still show and an unbounded plan
    // ends.
    for (uint32_t i = 0; i < 10 && plan->GetMediaSegment(i); ++i) addresses.push_back(Show(plan->GetMediaSegment(i)));
    EXPECT_EQ(addresses, expected) << levels.Text();
  }
}

TEST(ReprStream, CountsAndFindsSegments) {
  const std::string twoSeconds = "<SegmentTemplate duration='2' media='$Number$'/>";
  EXPECT_EQ(PlanOf({.mpdAttributes = "type='dynamic'", .set = twoSeconds})->GetSegmentCount(), kUnboundedCount);
  EXPECT_EQ(PlanOf({.mpdAttributes = "type='static'", .set = twoSeconds})->GetSegmentCount(), kUnknownCount);
  // The repeat is held to a fixed maximum, so one short element cannot ask for billions of
  // segments.
  EXPECT_EQ(PlanOf({.set = Timeline("<S d='1' r='4000000000'/>")})->GetSegmentCount(), 1u << 20);

  const auto regular = PlanOf({.set = twoSeconds});
  // Segment 2 covers seconds 4 to 6, and its end already belongs to segment 3.
  EXPECT_EQ(regular->FindSegment(6 * kSecond - 1), 2u);
  EXPECT_EQ(regular->GetSegmentStart(3), 6 * kSecond);
  EXPECT_EQ(PlanOf({.set = "<SegmentList duration='0' timescale='1'><SegmentURL/></SegmentList>"})->FindSegment(0),
            std::nullopt);

  const auto gapped = PlanOf({.set = Timeline("<S t='10' d='10' r='1'/><S t='50' d='10'/>")});
  EXPECT_EQ(gapped->GetSegmentStart(2), 5 * kSecond);
  // Segments start at 1, 2 and 5 seconds. A time before the first gives the first, one in the gap
  // from 3 to 5 gives the segment before it, and one past the end gives the last.
  const uint32_t bySecond[] = {0, 0, 1, 1, 1, 2, 2};
  for (int second = 0; const uint32_t index : bySecond) EXPECT_EQ(gapped->FindSegment(second++ * kSecond), index);
}

// A live presentation starts at the newest segment that is whole, by the time at which the manifest says that it
// became available; when it was published does not matter.
TEST(ReprStream, StartsALivePresentationAtTheNewestWholeSegment) {
  const std::string live = "type='dynamic' availabilityStartTime='1970-01-01T00:01:00Z'";
  const std::string twoSeconds = "<SegmentTemplate duration='2'/>";
  const std::string runs = "<S t='1000' d='20' r='9'/>";
  // The offset of 1000 moves the first segment to the start of the Period, so at 65, 5 seconds in,
  // two are whole and the index is 1. Without it the first starts 100 seconds in: 65 gives 0, and
  // the tenth is whole at 60 + 120 = 180.
  const std::string offset = "<SegmentTemplate timescale='10' presentationTimeOffset='1000'><SegmentTimeline>";
  // `now` is in seconds since 1970, and the presentation opens at 60. At 160, 100 seconds have
  // passed, so 50 segments of 2 seconds are whole and the newest is 49. A Period that starts at 10
  // leaves 90 seconds, hence 44. Before one is whole, or without a dynamic type and an opening
  // time, the answer is 0.
  const struct {
    Levels levels;
    int64_t now;
    uint32_t index;
  } cases[] = {
      {{.mpdAttributes = live, .set = twoSeconds}, 160, 49},
      {{.mpdAttributes = live, .set = twoSeconds}, 161, 49},
      {{.mpdAttributes = live + " publishTime='1970-01-01T00:02:30Z'", .set = twoSeconds}, 160, 49},
      {{.mpdAttributes = live, .set = twoSeconds, .periodAttributes = "start='PT10S'"}, 160, 44},
      {{.mpdAttributes = live, .set = twoSeconds}, 61, 0},
      {{.mpdAttributes = live, .set = twoSeconds}, 10, 0},
      {{.mpdAttributes = "type='dynamic'", .set = twoSeconds}, 160, 0},
      {{.mpdAttributes = "availabilityStartTime='1970-01-01T00:01:00Z'", .set = twoSeconds}, 160, 0},
      // A timeline ends where the manifest ends it, and counts from the time that its Period starts with.
      {{.mpdAttributes = live, .set = offset + runs + "</SegmentTimeline></SegmentTemplate>"}, 65, 1},
      {{.mpdAttributes = live, .set = offset + runs + "</SegmentTimeline></SegmentTemplate>"}, 100'000, 9},
      {{.mpdAttributes = live, .set = Timeline(runs)}, 65, 0},
      {{.mpdAttributes = live, .set = Timeline(runs)}, 180, 9},
      {{.mpdAttributes = live,
        .set = "<SegmentList duration='2' timescale='1'><SegmentURL/><SegmentURL/></SegmentList>"},
       160,
       1},
  };
  for (const auto& [levels, now, index] : cases) {
    EXPECT_EQ(PlanOf(levels)->GetLiveSegmentIndex(now), index) << levels.Text() << " at " << now;
  }

  const auto live2s = PlanOf({.mpdAttributes = live, .set = twoSeconds});
  // A segment becomes available when it ends: 60 + 2 for the first, 60 + 50 * 2 for index 49.
  EXPECT_EQ(live2s->GetAvailabilityTime(0), 62 * kSecond);
  EXPECT_EQ(live2s->GetAvailabilityTime(49), 160 * kSecond);
  EXPECT_EQ(PlanOf({.set = twoSeconds})->GetAvailabilityTime(0), std::nullopt);
}

TEST(Manifest, OptionsChooseTheRepresentation) {
  // The video set states its type just on its first Representation, which has to do for the
  // others. The one with the highest bandwidth has no URL and must be passed over.
  const Presentation presentation = PresentationOf(R"(<MPD><Period>
    <AdaptationSet mimeType='application/ttml+xml'><BaseURL/><Representation id='en'/></AdaptationSet>
    <AdaptationSet>
      <Representation id='3' bandwidth='3000' mimeType='video/mp4'><BaseURL/></Representation>
      <Representation id='unusable' bandwidth='9000'/>
      <Representation id='1' bandwidth='1000'><BaseURL/></Representation>
      <Representation id='0'><BaseURL/></Representation>
      <Representation id='2' bandwidth='2000'><BaseURL/></Representation>
    </AdaptationSet>
    <AdaptationSet mimeType='application/ttml+xml'><BaseURL/><Representation id='de'/></AdaptationSet>
  </Period></MPD>)");
  const auto idOf = [&](StreamKind kind, std::optional<uint8_t> occurrence, Quality quality) {
    const auto chosen = occurrence ? SelectRepresentation(presentation, kind, *occurrence, quality) : std::nullopt;
    return chosen ? Get(chosen->node, u"id", u"") : u"";
  };
  // By bandwidth the usable ids are 0, 1, 2 and 3, where a missing bandwidth counts as lowest. An
  // unknown quality acts like low, an absent one like high, and case does not matter. Subtitle
  // tracks count from 0 in document order, so 1 is de and 2 finds none.
  const std::tuple<const char*, std::u16string, std::u16string> cases[] = {
      {"", u"3", u""},
      {"dash.video_quality=HIGH subtitle_track=-1", u"3", u""},
      {"dash.video_quality=medium subtitle_track=all", u"2", u"en"},
      {"dash.video_quality=low subtitle_track=1", u"0", u"de"},
      {"dash.video_quality=auto subtitle_track=2", u"0", u""},
      {"dash.video_quality=best", u"0", u""},
  };
  for (const auto& [text, video, subtitles] : cases) {
    const DashOptions options = ReadDashOptions(test::MakeOptions(text));
    EXPECT_EQ(idOf(StreamKind::kVideo, 0, options.quality), video) << text;
    EXPECT_EQ(idOf(StreamKind::kText, options.textOccurrence, options.quality), subtitles) << text;
  }
  EXPECT_EQ(idOf(StreamKind::kAudio, 0, Quality::kHigh), u"");

  const XMLNodePtr options = test::MakeOptions();
  // Reading also writes: the empty node then holds the default and its description.
  ReadDashOptions(options);
  EXPECT_EQ(Get(options, u"dash.video_quality", u""), u"high");
  EXPECT_EQ(GetAttributeInfoNode(options, u"dash.video_quality").node->GetText(), u"Quality of video");
}

TEST(Manifest, CodecsNameHevcOnlyWithTheirFields) {
  EXPECT_EQ(GuessVideoCodec(u"hev1.1.6,mp4a.40.2"), AV_CODEC_ID_HEVC);
  EXPECT_EQ(GuessVideoCodec(u"hev1"), AV_CODEC_ID_H264);
}

TEST(Manifest, SurvivesMutations) {
  const std::string live = "type='dynamic' availabilityStartTime='2016-11-01T10:20:30Z'";
  // A start at the limit of 64 bits, huge durations and an open repeat bring the arithmetic near
  // overflow even before a mutation.
  for (const Levels& levels : {
           Levels{.set = Timeline("<S t='9223372036854775807' d='99999999999' r='99'/><S d='77' r='-1'/>")},
           Levels{.mpdAttributes = live, .set = "<SegmentTemplate duration='99999999999999' media='$Number%05d$'/>"},
           Levels{.set = "<SegmentList duration='9' timescale='90'><SegmentURL mediaRange='10-19'/></SegmentList>"},
       }) {
    test::ForEachMutation(levels.Text(), [](std::string_view text) {
      const auto chosen = SelectRepresentation(PresentationOf(text), StreamKind::kVideo, 0, Quality::kHigh);
      if (!chosen) return;
      const auto plan = CreateDashReprStream(*chosen);
      // One index comes from the latest time that can be asked for, the other from a clock at 2^31
      // seconds. Neither may give a start that has wrapped to a negative time.
      for (const uint32_t index : {plan->FindSegment(INT64_MAX).value_or(0), plan->GetLiveSegmentIndex(1LL << 31)}) {
        plan->GetMediaSegment(index);
        ASSERT_GE(plan->GetSegmentStart(index), 0);
      }
    });
  }
}

}  // namespace
}  // namespace drevo::dash
