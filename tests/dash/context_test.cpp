/*
 * Plays small DASH presentations from a local HTTP server and compares the packets with what
 * ffprobe finds in the same files. Served holds a private copy of a presentation, its server and
 * the context under test; a test edits the manifest or the files, opens, reads and seeks. The same
 * checks run for the reader's own demuxing and for FFmpeg's. Other tests let the server stall,
 * redirect or miss files, let allocations fail, raise aborts from a second thread, or feed damaged
 * files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <optional>
#include <random>
#include <regex>

#include "dash/dash_context.h"
#include "platform/com/errors.h"
#include "reader/sources/context_factory.h"
#include "reader/sources/ffmpeg/source_fixtures.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/failing_allocations.h"
#include "support/http_server.h"
#include "support/mutation.h"
#include "support/presentation.h"

namespace drevo::test {
namespace {

using dash::DemuxMode;
using Packets = std::vector<ListedPacket>;
using Modes = std::vector<DemuxMode>;

constexpr char kForceFfmpeg[] = "dash.force_ffmpeg_splitting=true";

// Works on its own copy, so a caller can take several streams out of one list. The order within
// the stream stays.
Packets OfStream(Packets packets, int stream) {
  std::erase_if(packets, [stream](const ListedPacket& packet) { return packet.stream != stream; });
  return packets;
}

/// A presentation on a server, in a copy that a test may change.
class Served {
 public:
  // Only the files directly in the folder are copied, which is where the manifest and the segments
  // lie.
  explicit Served(const std::string& muxerOptions = "") {
    std::filesystem::copy(MakePresentation(muxerOptions).parent_path(), folder.Root());
  }

  // Replaces every match, and silently does nothing if there is none. In the replacement a dollar
  // sign is special and has to be doubled to stand for itself.
  void EditManifest(const char* pattern, const std::string& replacement) {
    folder.Write("a.mpd", std::regex_replace(ReadText(folder / "a.mpd"), std::regex(pattern), replacement));
  }

  HRESULT Open(const std::string& options = "") {
    // Each call makes a new context and lets go of the previous one, so nothing kept from an
    // earlier read can help. After a failed open, source holds the context that failed.
    source = MContextDASH::Create();
    return source->Open(server.WideUrl("a.mpd"), MakeOptions(options));
  }

  Packets ReadToEnd(HRESULT end = AVERROR_EOF) {
    Packets packets;
    EXPECT_EQ(ReadOn(*source, packets), end);
    return packets;
  }

  /// What ffprobe finds in the files of a stream, joined.
  Packets Expected(int stream) {
    const std::string name = "stream" + std::to_string(stream);
    // Two listings, because the initialization segment has to come before the chunks, and one
    // sorted listing would put chunk before init. The zero-padded numbers keep the chunks in
    // order. A single file matches the first pattern alone.
    CommandOutput("cd " + Quote(folder.Root()) + "; cat $(ls *" + name + ".*; ls *" + name + "-*) > joined");
    Packets packets = ListWithFfprobe(folder / "joined");
    // ffprobe sees a file with one stream and calls it 0, so the number in the presentation is put
    // in for the comparison.
    for (ListedPacket& packet : packets) packet.stream = stream;
    return packets;
  }

  // Counts whole request paths, with their leading slash; several ranges of one file count as
  // several requests.
  size_t RequestsFor(const std::string& path) const {
    return std::ranges::count(server.Requests(), path, &HttpRequest::path);
  }

  /// The read after a seek starts, in every stream, on a key frame at most `early` before the time, and goes on as
  /// `straight` does.
  void ExpectTailAfterSeek(Time time, Time early, const Packets& straight) {
    SCOPED_TRACE("seek to " + std::to_string(time));
    ASSERT_EQ(source->Seek(time, AVSEEK_FLAG_BACKWARD, true), S_OK);
    const Packets read = ReadToEnd();
    for (const int stream : {0, 1}) {
      const Packets tail = OfStream(read, stream), all = OfStream(straight, stream);
      // Must stop the test here: with a longer tail, the iterator arithmetic below would leave the
      // list.
      ASSERT_TRUE(!tail.empty() && tail.size() <= all.size());
      EXPECT_EQ(tail, Packets(all.end() - tail.size(), all.end()));
      const AVRational timeBase = source->GetFormatContext()->Stream(stream)->time_base;
      // Times count from the stream's first packet, unless that lies below zero, as with an
      // encoder's delay; then they count from zero.
      const Time start = TimestampTo100ns(tail[0].pts - std::max<int64_t>(all[0].pts, 0), timeBase);
      EXPECT_TRUE(tail[0].key);
      EXPECT_LE(start, time);
      EXPECT_GE(start, time - early);
    }
  }

  // The order of the three members matters. The server is built from the folder, and destruction
  // runs backwards, so the context goes while its server still answers, and the folder goes last.
  ScratchDir folder;
  HttpServer server{folder.Root()};
  ComPtr<MContextDASH> source;
};

struct Form {
  const char* name;
  const char* muxerOptions;
  const char* options = "";
  DemuxMode mode = DemuxMode::kOwn;
  /// The manifest loses its lists, and so names each file as a single resource.
  bool asSingleResource = false;
  // The server then answers a request for a range with the whole file, and the reader has to find
  // its part in it.
  bool serverIgnoresRanges = false;
};

class DashForm : public testing::TestWithParam<Form> {};

// Reads a presentation to its end, compares each stream with its joined files, then seeks on the
// same context and on a fresh one. The packets of the straight read serve as the reference for
// every seek.
TEST_P(DashForm, ReadsAndSeeksLikeTheJoinedSegments) {
  const Form& form = GetParam();
  Served served(form.muxerOptions);
  // Takes out just the opening and closing tags of the lists; whatever else the manifest says
  // about the file stays.
  if (form.asSingleResource) served.EditManifest("</?Segment(List|URL)[^>]*>", "");
  if (form.serverIgnoresRanges) served.server.IgnoreRanges();
  ASSERT_EQ(served.Open(form.options), S_OK);
  ASSERT_EQ(served.source->GetModes(), Modes(2, form.mode));

  const Packets straight = served.ReadToEnd();
  for (const int stream : {0, 1}) {
    Packets expected = served.Expected(stream);
    // The edit lists, which hide the AAC encoder's delay, are applied as FFmpeg applies them. In FFmpeg's mode a stream
    // keeps its start time.
    const int64_t shift = form.mode == DemuxMode::kOwn ? 0 : OfStream(straight, stream).at(0).pts - expected[0].pts;
    for (ListedPacket& packet : expected) packet.pts += shift, packet.dts += shift;
    EXPECT_EQ(OfStream(straight, stream), expected);
  }

  // Back inside the kept segments, and back beyond them.
  for (const Time time : {6500, 5000, 1100, 0}) served.ExpectTailAfterSeek(time * kMillisecond, 2 * kSecond, straight);
  // Forwards, before anything has been read; FFmpeg then goes no further than it has looked.
  ASSERT_EQ(served.Open(form.options), S_OK);
  // For FFmpeg the 8 seconds put the lower bound at -1 s, so any key frame up to 7 s will do; the
  // own demuxer has to start within 2 seconds of the time.
  served.ExpectTailAfterSeek(7 * kSecond, (form.mode == DemuxMode::kOwn ? 2 : 8) * kSecond, straight);
}

constexpr char kSingleFile[] = "-single_file 1";
constexpr char kGlobalIndex[] = "-single_file 1 -global_sidx 1";
const Form kForms[] = {
    {"timeline", ""},
    {"template", "-use_timeline 0"},
    {"list", "-use_template 0 -use_timeline 0"},
    {"streaming", "-streaming 1"},
    {"short_fragments", "-frag_type duration -frag_duration 0.2"},
    {"ranges", kSingleFile},
    {"ranges_with_global_index", kGlobalIndex},
    {.name = "ranges_ignored", .muxerOptions = kSingleFile, .serverIgnoresRanges = true},
    {"single_resource", kSingleFile, "", DemuxMode::kOwn, true},
    {"single_resource_with_global_index", kGlobalIndex, "", DemuxMode::kOwn, true},
    {"forced", "", kForceFfmpeg, DemuxMode::kFfmpeg},
    {"forced_ranges", kSingleFile, kForceFfmpeg, DemuxMode::kFfmpeg},
    {"forced_single_resource", kGlobalIndex, kForceFfmpeg, DemuxMode::kFfmpeg, true},
    {"webm", kWebmSegments, "", DemuxMode::kFfmpeg},
};
// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(, DashForm, testing::ValuesIn(kForms), [](const auto& form) { return form.param.name; });

TEST(Dash, PublishesItsStreamsAndReadsThemInTurn) {
  Served served;
  ComPtr<MContextBase> source;
  OpenAbort abort;
  ASSERT_EQ(CreateContext(served.server.WideUrl("a.mpd"), MakeOptions(), abort, source), S_OK);
  EXPECT_EQ(source->GetKind(), kContextDash);
  // Recognizing the source and opening it both need the manifest, yet share a single download.
  EXPECT_EQ(served.RequestsFor("/a.mpd"), 1u);

  const ComPtr<AVFormatContextFFM> holder = source->GetFormatContext();
  ASSERT_EQ(holder->Get()->nb_streams, 2u);
  EXPECT_STREQ(holder->Get()->iformat->name, "mpeg-dash");
  EXPECT_EQ(holder->Get()->duration, 8 * AV_TIME_BASE);
  EXPECT_EQ(holder->Stream(1)->duration, 8 * 48000);
  EXPECT_EQ(holder->Stream(0)->codecpar->codec_id, AV_CODEC_ID_H264);

  Time last[2] = {};
  for (ComPtr<MPacket> packet; last[0] < 7 * kSecond;) {
    ASSERT_EQ(source->ReadPacket(packet, 0), S_OK);
    // The next packet comes from the stream whose last decoding time is behind, and from stream 0
    // on a tie. Otherwise one stream would run ahead and the other's packets would pile up.
    ASSERT_EQ(packet->StreamIndex(), last[1] < last[0] ? 1 : 0);
    last[packet->StreamIndex()] = packet->DecodingTime();
  }

  // Five segments are kept, of which the last is being read.
  for (const auto& [second, requests] : {std::pair(3, 1u), std::pair(2, 2u)}) {
    Packets packets;
    // Reading stopped at 7 s, in segment 8, so segments 4 to 8 are kept, which cover 3 s to 8 s. A
    // seek to 3.5 s finds its segment there and segment 8 is not asked for again; 2.5 s lies
    // before them, and the downloads start anew.
    source->Seek(second * kSecond + 500 * kMillisecond, AVSEEK_FLAG_BACKWARD, true);
    ReadOn(*source, packets);
    EXPECT_EQ(served.RequestsFor("/chunk-stream0-00008.m4s"), requests);
  }

  source->Close();
  EXPECT_FALSE(source->GetFormatContext());
  EXPECT_EQ(source->Seek(0, 0, true), -1);
}

TEST(Dash, OnlyAPlayableManifestIsDash) {
  Served served;
  // The same manifest without its extension: by HTTP it is recognized all the same, as a local
  // file it is not.
  served.folder.Copy(served.folder / "a.mpd", "bare");
  served.folder.Write("root.mpd", "<Other><Period><AdaptationSet/></Period></Other>");
  // The only adaptation set stands in the second period, while the first is empty, which is not
  // enough.
  served.folder.Write("late.mpd", "<MPD><Period/><Period><AdaptationSet/></Period></MPD>");
  const std::string local = served.folder.Root().string();
  // The scheme may be in capitals, and a local manifest needs its file scheme: the plain path to
  // the same file is refused.
  const std::pair<std::string, bool> cases[] = {
      {"HTTP" + served.server.Url("bare").substr(4), true},
      {"file://" + local + "/a.mpd", true},
      {"file://" + local + "/bare", false},
      {local + "/a.mpd", false},
      {served.server.Url("root.mpd"), false},
      {served.server.Url("late.mpd"), false},
      {served.server.Url("none.mpd"), false},
      {served.server.Url("init-stream0.m4s"), false},
  };
  for (const auto& [name, isDash] : cases) {
    DashManifest text;
    EXPECT_EQ(IsDashSource(Path(name).u16string(), nullptr, AbortFlag(), text), isDash) << name;
  }
}

// The segments lie beside the manifest where it was found; a server may not send us to a local file.
TEST(Dash, AMovedManifestIsFollowedAndItsSegmentsFoundBesideIt) {
  Served served;
  // The redirect leads out of the folder elsewhere. Segments looked for beside the address first
  // asked for would be sought in that folder, where there are none.
  served.server.Redirect("elsewhere/b.mpd", served.server.Url("a.mpd"));
  served.server.Redirect("local.mpd", "file://" + (served.folder / "a.mpd").string());
  OpenAbort abort;
  ComPtr<MContextBase> source;
  ASSERT_EQ(CreateContext(served.server.WideUrl("elsewhere/b.mpd"), MakeOptions(), abort, source), S_OK);
  EXPECT_EQ(source->GetKind(), kContextDash);
  Packets packets;
  EXPECT_EQ(ReadOn(*source, packets), AVERROR_EOF);
  EXPECT_EQ(OfStream(packets, 0).size(), size_t{kPresentationFrames});

  DashManifest manifest;
  EXPECT_FALSE(IsDashSource(served.server.WideUrl("local.mpd"), nullptr, AbortFlag(), manifest));
}

TEST(Dash, OpensTheChosenPeriodWithTheStreamsThatWork) {
  Served served;
  // Puts an empty period in front, so the real one has index 1. The default then finds nothing to
  // play, and index 2 is past the end.
  served.EditManifest("<Period ", "<Period/><Period ");
  EXPECT_EQ(served.Open(), -1);
  EXPECT_EQ(served.Open("dash.period_index=2"), -1);

  std::filesystem::remove(served.folder / "init-stream0.m4s");
  ASSERT_EQ(served.Open("dash.period_index=1"), S_OK);
  EXPECT_EQ(served.source->GetFormatContext()->Get()->duration, 8 * AV_TIME_BASE);
  // Without its initialization segment the first stream drops out, and the one in the files of
  // stream 1 moves up to index 0.
  EXPECT_EQ(OfStream(served.ReadToEnd(), 0).size(), served.Expected(1).size());
}

TEST(Dash, ALivePresentationHasNoLengthAndDoesNotSeek) {
  Served served;
  served.EditManifest("type=\"static\"", "type='dynamic'");
  // Renaming the attribute takes the length away, since an unknown name is ignored.
  served.EditManifest("mediaPresentationDuration", "other");
  ASSERT_EQ(served.Open(), S_OK);
  EXPECT_EQ(served.source->GetKind(), kContextDash | kContextLive);
  EXPECT_LE(served.source->GetFormatContext()->Get()->duration, 0);
  EXPECT_EQ(served.source->Seek(3 * kSecond, AVSEEK_FLAG_BACKWARD, true), -1);
  // Without a start of availability in the manifest, reading begins at the first segment and
  // yields every picture.
  EXPECT_EQ(OfStream(served.ReadToEnd(), 0).size(), size_t{kPresentationFrames});
}

double SecondsSince1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string XsDateTime(int64_t seconds) {
  const std::time_t time = seconds;
  std::tm parts{};
  // The text ends in Z, so the parts must be in UTC, whatever the machine's time zone.
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// It starts at the newest segment that is whole by the time at which the presentation became available, whenever the
// manifest was published, and asks for each later one once the manifest's timing says that it is there.
TEST(Dash, ALivePresentationStartsAtItsNewestWholeSegmentAndKeepsTime) {
  constexpr int kSegmentPictures = 25;
  constexpr int kSegments = kPresentationFrames / kSegmentPictures;
  Served served;
  // Cut to whole seconds, as the manifest's times are, so between 4 and 5 seconds have gone by at
  // this moment.
  const auto available = static_cast<int64_t>(SecondsSince1970()) - 4;
  served.EditManifest("type=\"static\"", "type='dynamic' availabilityStartTime='" + XsDateTime(available) +
                                             "' publishTime='" + XsDateTime(available + 4) + "'");
  served.EditManifest("mediaPresentationDuration", "other");
  // The open looks at the time somewhere between this reading and the one after it, so the two
  // bound the segment that it may choose.
  const double openedFrom = SecondsSince1970() - available;
  ASSERT_EQ(served.Open(), S_OK);
  const double openedBy = SecondsSince1970() - available;

  const Packets read = OfStream(served.ReadToEnd(), 0), all = served.Expected(0);
  // Segment n, counted from 0, is whole n + 1 seconds after the start, so the last of the eight is
  // there after 8 seconds.
  EXPECT_GE(SecondsSince1970(), available + kSegments) << "the last segment was asked for before it was whole";
  ASSERT_EQ(read.size() % kSegmentPictures, 0u);
  const auto first = static_cast<int>(kSegments - read.size() / kSegmentPictures);
  // After 4.3 seconds, segments 0 to 3 are whole and 3 is the newest: 4 - 1. Five segments, or 125
  // pictures, are then read.
  EXPECT_GE(first, static_cast<int>(openedFrom) - 1);
  EXPECT_LE(first, static_cast<int>(openedBy) - 1);
  EXPECT_EQ(read, Packets(all.end() - static_cast<ptrdiff_t>(read.size()), all.end()));
}

TEST(Dash, AMissingSegmentIsPassedOverAndAMovedOneFollowed) {
  constexpr size_t kSegmentPictures = 25;
  for (const auto& [options, moved] : {std::pair("", false), std::pair("", true), std::pair(kForceFfmpeg, false)}) {
    SCOPED_TRACE(options);
    Served served;
    // Listed before the segment is moved away, so that it holds all the pictures.
    const Packets all = served.Expected(0);
    const Path segment = served.folder / "chunk-stream0-00007.m4s";
    std::filesystem::rename(segment, served.folder / "elsewhere");
    if (moved) served.server.Redirect(segment.filename(), served.server.Url("elsewhere"));
    ASSERT_EQ(served.Open(options), S_OK);
    const Packets read = OfStream(served.ReadToEnd(), 0);
    ASSERT_EQ(read.size(), moved ? all.size() : all.size() - kSegmentPictures);
    // Reading must go on behind the gap to the very last picture, and not end at it.
    EXPECT_EQ(read.back(), all.back());
    if (moved) continue;

    std::filesystem::rename(served.folder / "elsewhere", segment);
    // The segment is back in place. The earlier miss must not keep the context from seeking before
    // it and reading to the end again.
    EXPECT_EQ(served.source->Seek(5 * kSecond, AVSEEK_FLAG_BACKWARD, true), S_OK);
    EXPECT_EQ(OfStream(served.ReadToEnd(), 0).back(), all.back());
  }
}

// Memory that runs out while segments download fails the read under way, and that read alone: the next one, with
// memory, goes on. No segment is taken for missing or short for it, so that the packets read are those of a read
// without failures. So it is where FFmpeg reads the segments.
TEST(Dash, MemoryThatRunsOutFailsTheReadAndLosesNoPacket) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  constexpr uint64_t kUntilTheCallEnds = UINT64_MAX;
  constexpr uint64_t kFirstFailureWithin = 300;
  constexpr int kMostReads = 20'000;
  for (const char* options : {"", kForceFfmpeg}) {
    SCOPED_TRACE(options);
    Served served;
    ASSERT_EQ(served.Open(options), S_OK);
    const Packets straight = served.ReadToEnd();
    ASSERT_EQ(served.Open(options), S_OK);
    // Seeded with the packet count, so a failure comes back at the same allocation when the test
    // is repeated.
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(straight.size()));
    Packets read;
    int failures = 0;
    bool failedLast = false;
    for (int reads = 0;; ++reads) {
      ASSERT_LT(reads, kMostReads);
      ComPtr<MPacket> packet;
      HRESULT result = S_OK;
      {
        std::optional<FailingAllocations> failing;
        // From a random allocation on, all fail until the block ends. After a failed read the next
        // one gets its memory, so each failure is followed by a read that has to succeed. A read
        // with fewer allocations than the number drawn succeeds as well.
        if (!failedLast) failing.emplace(random() % kFirstFailureWithin, kUntilTheCallEnds);
        result = Guarded([&] { return served.source->ReadPacket(packet, 0); });
      }
      // The failing allocations have ended with the block above, so the checks and the list of
      // packets have memory.
      if (result == AVERROR_EOF) break;
      ASSERT_TRUE(Succeeded(result) || !failedLast) << "a read with memory after one without: 0x" << std::hex << result
                                                    << " after " << std::dec << read.size() << " packets";
      failedLast = Failed(result);
      if (Succeeded(result)) {
        read.push_back(Describe(*packet));
        continue;
      }
      ++failures;
      ASSERT_TRUE(result == AVERROR(ENOMEM) || result == E_OUTOFMEMORY)
          << "0x" << std::hex << result << " after " << std::dec << read.size() << " packets";
    }
    // Without this, a run in which no allocation was hit would pass and show nothing.
    EXPECT_GT(failures, 0);
    EXPECT_EQ(read.size(), straight.size());
    EXPECT_EQ(read, straight);
  }
}

// Memory that runs out in the open of a presentation fails the open, and never costs a stream alone: a presentation
// that opened without its pictures would be taken for one of sound alone, and one without its sound for one of
// pictures alone; and memory that curl found none of is no address that cannot be reached. Each allocation of 100
// bytes or more, FFmpeg's packets among them, fails in turn, alone and with all those after it.
TEST(Dash, MemoryThatRunsOutInTheOpenFailsItAndCostsNoStream) {
  if (!FailingAllocations::Available()) GTEST_SKIP() << "the sanitizers keep the allocator";
  constexpr uint64_t kUntilTheCallEnds = UINT64_MAX;
  constexpr size_t kLeastBytes = 100;
  for (const char* options : {"", kForceFfmpeg}) {
    SCOPED_TRACE(options);
    Served served;
    uint64_t allocations = 0;
    {
      // Lets none fail and only counts, which gives the number of cases for the loop below.
      const FailingAllocations counting(kUntilTheCallEnds, 0, kLeastBytes);
      ASSERT_EQ(served.Open(options), S_OK);
      allocations = FailingAllocations::Counted();
    }
    ASSERT_EQ(served.source->GetFormatContext()->Get()->nb_streams, 2u);
    int failures = 0;
    for (uint64_t first = 0; first < allocations; ++first) {
      // The single failure shows whether an error is passed on although memory is back at once;
      // the lasting one whether the way out works without any.
      for (const uint64_t count : {uint64_t{1}, kUntilTheCallEnds}) {
        // Neither of the two accepted results, so a call that set nothing would be noticed.
        HRESULT result = E_FAIL;
        {
          const FailingAllocations failing(first, count, kLeastBytes);
          result = Guarded([&] { return served.Open(options); });
        }
        failures += result == E_OUTOFMEMORY;
        ASSERT_TRUE(result == S_OK || result == E_OUTOFMEMORY)
            << "allocation " << first << " of " << allocations << ": 0x" << std::hex << result;
        if (result == S_OK) {
          // An open that got over the failure is fine, but only with both of its streams.
          ASSERT_EQ(served.source->GetFormatContext()->Get()->nb_streams, 2u)
              << "allocation " << first << " of " << allocations << ", " << count << " of them";
        }
      }
    }
    EXPECT_GT(failures, 0);
  }
}

// A static manifest that states no length, with segments addressed by number: its segments end at the first that is
// not there, where every one after it up to the most passed over was asked for, each three times.
TEST(Dash, SegmentsByNumberWithoutALengthEndAtTheFirstMissing) {
  Served served("-use_timeline 0 -use_template 1");
  served.EditManifest(R"(\smediaPresentationDuration="[^"]*")", "");
  const Packets all = served.Expected(0);
  ASSERT_EQ(served.Open(), S_OK);
  EXPECT_EQ(OfStream(served.ReadToEnd(), 0), all);
  // Each request path is held against the files in the folder, without its leading slash. What has
  // no file was asked for past the end.
  const auto missing = std::ranges::count_if(served.server.Requests(), [&](const HttpRequest& request) {
    return !std::filesystem::exists(served.folder / request.path.substr(1));
  });
  // One past the end of each stream, and perhaps once more where a read looks ahead.
  EXPECT_LE(missing, 4);
}

// MPEG-TS segments, which FFmpeg reads but cannot seek in without knowing the size of what it reads.
TEST(Dash, ASeekThatFfmpegRefusesFailsAndLeavesTheStreamWhereItWas) {
  // 200 pictures with a key frame every 25, so that the clip can be cut into segments of a second
  // each.
  const Path clip = MakeClip({.name = "segmented.ts", .options = "-c:v libx264 -g 25 -bf 2", .frames = 200});
  const Path first = MakeWithCommand(
      "seg0.ts", "ffmpeg -v error -i " + Quote(clip.string()) + " -c copy -f segment -segment_time 1 seg%d.ts");
  ScratchDir folder;
  std::string list;
  // The number of segments is not fixed here: the loop takes files until the next number is not
  // there.
  for (int i = 0; exists(first.parent_path() / ("seg" + std::to_string(i) + ".ts")); ++i) {
    folder.Copy(first.parent_path() / ("seg" + std::to_string(i) + ".ts"));
    list += "<SegmentURL media='seg" + std::to_string(i) + ".ts'/>";
  }
  folder.Write("a.mpd",
               "<MPD type='static' mediaPresentationDuration='PT8S'><Period><AdaptationSet "
               "mimeType='video/mp2t'><Representation bandwidth='1'><SegmentList duration='1' timescale='1'>" +
                   list + "</SegmentList></Representation></AdaptationSet></Period></MPD>");
  const HttpServer server(folder.Root());
  const auto open = [&] {
    ComPtr<MContextDASH> source = MContextDASH::Create();
    EXPECT_EQ(source->Open(server.WideUrl("a.mpd"), MakeOptions()), S_OK);
    return source;
  };
  Packets straight;
  ASSERT_EQ(ReadOn(*open(), straight), AVERROR_EOF);
  ASSERT_EQ(straight.size(), 200u);

  const ComPtr<MContextDASH> source = open();
  // This mode is not forced by an option; it is what the context takes for these segments by
  // itself.
  ASSERT_EQ(source->GetModes(), Modes{DemuxMode::kFfmpeg});
  Packets read;
  // Stops after 30 packets, in the second segment, so that the seeks below start in mid-stream.
  for (ComPtr<MPacket> packet; read.size() < 30 && source->ReadPacket(packet, 0) == S_OK;) {
    read.push_back(Describe(*packet));
  }
  // Forwards, backwards and past the end. The packet read after each refusal joins the list, and
  // the comparison with the straight read shows that none was lost or repeated.
  for (const Time time : {6 * kSecond, 1 * kSecond, 100 * kSecond}) {
    EXPECT_EQ(source->Seek(time, AVSEEK_FLAG_BACKWARD, true), dash::kErrCannotSeek);
    ComPtr<MPacket> packet;
    ASSERT_EQ(source->ReadPacket(packet, 0), S_OK);
    read.push_back(Describe(*packet));
  }
  EXPECT_EQ(ReadOn(*source, read), AVERROR_EOF);
  EXPECT_EQ(read, straight);

  // Going back to the very start is possible even so, and gives the whole clip again.
  ASSERT_EQ(source->Seek(0, AVSEEK_FLAG_BACKWARD, true), S_OK);
  read.clear();
  EXPECT_EQ(ReadOn(*source, read), AVERROR_EOF);
  EXPECT_EQ(read, straight);
}

TEST(Dash, AStalledDownloadFailsTheWaitAndMayStillFinish) {
  Served served;
  const AbortFlag abort;
  dash::DownloadWaiter waiter(abort);
  served.server.StallAt(300);
  // The object begins at byte 100 of the file, and offsets in its calls are still those of the
  // file.
  dash::DASHMediaObject segment({served.server.Url("a.mpd"), {100}}, waiter);
  // The server stops at byte 300, so the 200 bytes from 100 are just there, and one more is not.
  EXPECT_EQ(segment.Await(100, 200, 60s), 0);
  EXPECT_EQ(segment.Await(100, 201, 20ms), AVERROR_HTTP_SERVER_ERROR);

  // Asked for while the server still stalls, so byte 500 cannot have come in yet and a new request
  // from there is needed.
  segment.SeekDownload(500);
  served.server.Resume();
  EXPECT_EQ(segment.Await(500, 1, 60s), 0);
  EXPECT_EQ(served.server.Requests().back().range, "bytes=500-");
  Bytes bytes;
  EXPECT_EQ(segment.ReadAll(60s, bytes), 0);
  // ReadAll gives everything from the object's own start at byte 100, not from the last place
  // asked for.
  EXPECT_EQ(AsText(bytes), ReadText(served.folder / "a.mpd").substr(100));
}

/// Runs `blocked` until the server stalls it, then `stop`; both must end well before any download's own limit.
HRESULT StopDuringStall(HttpServer& server, const std::function<HRESULT()>& blocked,
                        const std::function<void()>& stop) {
  auto result = std::async(std::launch::async, blocked);
  // Stopping earlier could hit the call before it blocks, and would not test the wait.
  EXPECT_TRUE(server.WaitUntilStalled());
  const Deadline soon(5s);
  stop();
  result.wait();
  EXPECT_FALSE(soon.HasPassed());
  // Comes after the time check, since a server that went on could end the call by itself and hide
  // a stop without effect.
  server.Resume();
  return result.get();
}

TEST(Dash, AbortAndCloseEndAStalledRead) {
  for (const char* options : {"", kForceFfmpeg}) {
    SCOPED_TRACE(options);
    Served served;
    ASSERT_EQ(served.Open(options), S_OK);
    MContextDASH& source = *served.source;
    Packets packets;
    const auto read = [&] { return ReadOn(source, packets); };

    served.server.StallAt(2000);
    EXPECT_EQ(StopDuringStall(served.server, read, [&] { source.SetAbort(true); }), kErrTimeout);
    // The flag stays raised until it is taken back, and the seek and the read after it need it
    // down.
    source.SetAbort(false);
    EXPECT_EQ(source.Seek(0, AVSEEK_FLAG_BACKWARD, true), S_OK);
    EXPECT_EQ(OfStream(served.ReadToEnd(), 0).size(), size_t{kPresentationFrames});

    // The same context is opened again here, instead of a new one from Served.
    ASSERT_EQ(source.Open(served.server.WideUrl("a.mpd"), MakeOptions(options)), S_OK);
    served.server.Stall();
    // Close comes from this thread while the other is inside a read. Any error will do, as long as
    // the read ends.
    EXPECT_LT(StopDuringStall(served.server, read, [&] { source.Close(); }), 0);
  }
}

TEST(Dash, AnOpenEndsByAbortOrByItsLimit) {
  Served served;
  const std::u16string url = served.server.WideUrl("a.mpd");
  // In the manifest, and in the first segment.
  for (const uint64_t offset : {10, 5000}) {
    OpenAbort abort;
    ComPtr<MContextBase> source;
    served.server.StallAt(offset);
    const auto open = [&] { return CreateContext(url, MakeOptions(), abort, source); };
    EXPECT_EQ(StopDuringStall(served.server, open, [&] { abort.Abort(); }), E_ABORT);
  }
  served.server.Stall();
  DashManifest text;
  // Nobody raises the abort flag here, so the limit in the options is the only thing that can end
  // the wait.
  EXPECT_FALSE(IsDashSource(url, MakeOptions("open_url.max_wait=50"), AbortFlag(), text));
}

TEST(Dash, TextComesAsCaptionsAndNeverStopsTheRest) {
  Served served;
  // The doubled dollar signs reach the manifest as single ones, so the segments are the files
  // named 1, 2 and so on, written below.
  served.EditManifest(
      "</Period>",
      "<AdaptationSet mimeType='application/ttml+xml'><SegmentTemplate duration='1' media='$$Number$$'/>"
      "<Representation/></AdaptationSet></Period>");
  served.folder.Write("1", "<tt><body><p begin='0.2s' end='0.8s'>One</p></body></tt>");
  served.folder.Write("2", "<tt><body/></tt>");
  // An empty file, one that is no TTML, and the missing ones from 6 on must cost neither the
  // captions of segment 5 nor any picture.
  served.folder.Write("3", "");
  served.folder.Write("4", "no TTML");
  served.folder.Write("5", "<tt><body><p begin='4.2s' end='4.8s'>Two</p></body></tt>");
  const auto textTimes = [&](size_t pictures) {
    const Packets packets = served.ReadToEnd();
    EXPECT_EQ(OfStream(packets, 0).size(), pictures);
    std::vector<Time> times;
    for (const ListedPacket& packet : OfStream(packets, 2)) times.push_back(packet.pts / kMillisecond);
    return times;
  };

  ASSERT_EQ(served.Open(), S_OK);
  // Without the option the text is not opened, and only pictures and sound are left.
  EXPECT_EQ(served.source->GetModes().size(), 2u);
  ASSERT_EQ(served.Open("subtitle_track=0"), S_OK);
  EXPECT_EQ(served.source->GetFormatContext()->Stream(2)->codecpar->codec_id, AV_CODEC_ID_EIA_608);
  // Each caption gives two packets, one where it appears and one where it goes.
  EXPECT_EQ(textTimes(200), (std::vector<Time>{200, 800, 4200, 4800}));
  EXPECT_EQ(served.source->Seek(4500 * kMillisecond, AVSEEK_FLAG_BACKWARD, true), S_OK);
  // The pictures start at the key frame at 4 s, which leaves 100 of them, but text from before 4.5
  // s is left out. Only the end of the second caption is still to come.
  EXPECT_EQ(textTimes(100), std::vector<Time>{4800});
  EXPECT_EQ(served.source->Seek(900 * kMillisecond, AVSEEK_FLAG_BACKWARD, true), S_OK);
  EXPECT_EQ(textTimes(200), (std::vector<Time>{4200, 4800}));
}

TEST(Dash, SurvivesMutatedFiles) {
  for (const char* name : {"a.mpd", "init-stream0.m4s", "chunk-stream1-00001.m4s"}) {
    // A new copy for each name, so that only one file is damaged at a time.
    Served served;
    const auto play = [&](std::span<const uint8_t> bytes) {
      served.folder.Write(name, bytes);
      // A damaged file may be refused or played; both are fine. As no result is checked, only a
      // crash, a hang or a sanitizer's report fails the test.
      if (Failed(served.Open())) return;
      served.source->Seek(7 * kSecond, AVSEEK_FLAG_BACKWARD, true);
      Packets packets;
      ReadOn(*served.source, packets);
    };
    ForEachMutation(ReadBytes(served.folder / name), play, {.count = 25});
  }
}

}  // namespace
}  // namespace drevo::test
