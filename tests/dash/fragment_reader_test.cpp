/*
 * Builds fragmented MP4 segments byte by byte and reads them back through FragmentReader. Words
 * and Box lay out single boxes, Fragment joins a moof with its mdat, and Simple and Indexed give
 * the shapes that the tests share. A MemorySegment serves the bytes and can hold back a tail, like
 * a download under way. The tests enter a segment at a start time, and most drain the reader with
 * ReadOn into short texts that are compared with the expected packets.
 */
#include "dash/bmff/fragment_reader.h"

#include <gtest/gtest.h>

#include "media/ffmpeg/owners.h"
#include "support/mutation.h"
#include "support/scratch.h"

namespace drevo::dash {
namespace {

using Packets = std::vector<std::string>;

constexpr uint32_t kNotSync = 0x10000;
constexpr int kTimescale = 1000;

std::string Words(const std::vector<uint32_t>& words) {
  std::string bytes;
  for (const uint32_t word : words) {
    for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>(word >> shift);
  }
  return bytes;
}

uint32_t SizeOf(const std::string& bytes) { return static_cast<uint32_t>(bytes.size()); }
// The size counts its own header of 8 bytes, so an empty body gives 8; `type` must have four
// characters.
std::string Box(const char* type, const std::string& body) { return Words({SizeOf(body) + 8}) + type + body; }
std::string Box(const char* type, std::initializer_list<uint32_t> body) { return Box(type, Words(body)); }

/// "@@@@" in `boxes` becomes the data offset of the first byte of `data`.
std::string Fragment(const std::string& boxes, const std::string& data) {
  // The offset depends on the size of the finished moof, so a placeholder of the same 4 bytes is
  // overwritten afterwards and no box size changes. The 8 added are the mdat header. The first
  // placeholder is the one replaced.
  std::string moof = Box("moof", Box("mfhd", {0, 1}) + Box("traf", boxes));
  if (const size_t at = moof.find("@@@@"); at != moof.npos) moof.replace(at, 4, Words({SizeOf(moof) + 8}));
  return moof + Box("mdat", data);
}
constexpr uint32_t kToData = 0x40404040;

/// One-byte samples that last 10 ticks each.
std::string Simple(const std::string& data, uint32_t firstFlags = 0, const std::string& more = "") {
  // The tfhd flags 0x38 announce a default duration, size and flags. The trun flags 0x5 announce a
  // data offset and flags for the first sample, so with `firstFlags` 0 the first sample is a key
  // frame and the others are not.
  return Fragment(
      Box("tfhd", {0x38, 1, 10, 1, kNotSync}) + more + Box("trun", {0x5, SizeOf(data), kToData, firstFlags}), data);
}

/// Each reference lasts 20 ticks of ours, in a timescale of its own.
std::string Indexed(const std::vector<std::string>& subsegments, uint32_t sap = 0x80000000) {
  // At a timescale of 2000, a duration of 40 is 20 of our ticks. The earliest time 777 must not
  // show in packet times, which count from the time given to Enter.
  std::vector<uint32_t> words{0, 1, 2 * kTimescale, 777, 0, static_cast<uint32_t>(subsegments.size())};
  std::string joined;
  for (const std::string& subsegment : subsegments) {
    words.insert(words.end(), {SizeOf(subsegment), 40, sap});
    joined += subsegment;
  }
  return Box("sidx", Words(words)) + joined;
}

/// A download that has brought `arrived` bytes and goes no further.
struct MemorySegment final : IDASHReadable {
  explicit MemorySegment(std::string_view contents) : bytes(contents) {}

  uint64_t Start() const override { return 0; }
  int Await(uint64_t position, uint64_t count, Ticks) override {
    const uint64_t end = std::min(arrived, bytes.size());
    // The position is compared first, since `end - position` would wrap around behind the end.
    if (position <= end && count <= end - position) return 0;
    return arrived < bytes.size() ? AVERROR_HTTP_SERVER_ERROR : AVERROR_EOF;
  }
  size_t CopyAt(uint64_t position, std::span<uint8_t> target) const override {
    return bytes.substr(0, arrived).copy(reinterpret_cast<char*>(target.data()), target.size(), position);
  }
  void SeekDownload(uint64_t) override {}

  std::string bytes;
  size_t arrived = SIZE_MAX;
};

/// Appends "payload pts/dts", with a '*' for a key frame, until a read fails; answers that failure.
int ReadOn(FragmentReader& reader, Packets& packets) {
  for (;;) {
    const AVPacketPtr packet = MakeAVPacket();
    if (const int result = reader.ReadFragmentPacket(*packet); result < 0) return result;
    packets.push_back(std::string(packet->data, packet->data + packet->size) + " " + std::to_string(packet->pts) + "/" +
                      std::to_string(packet->dts) + (packet->flags & AV_PKT_FLAG_KEY ? "*" : ""));
  }
}

// Defaults for track 1 where a fragment states none: duration 7, size 2, not sync.
const std::string kInitialization = Box("moov", Box("iods", {0}) + Box("mvex", Box("trex", {0, 1, 1, 7, 2, kNotSync})));

// Each case is entered at 100, where its first sample is presented. In the first case that sample
// has an offset of 20, so it is decoded at 80; the next is decoded at 90 and presented at 90 - 5 =
// 85.
TEST(FragmentReader, ReadsSamples) {
  const std::string header = Box("tfhd", {0, 1});
  // The base offset 72 counts from the start of the segment: 56 bytes of moof and 16 more before
  // the sample. Those are an mdat header with a 64-bit size in one case, and a plain header with 8
  // bytes of filler in the other.
  const std::string bare = Box("moof", Box("traf", Box("tfhd", {0x1, 1, 0, 72}) + Box("trun", {0, 1})));
  // The last case uses track 2, which the trex does not cover, and states no duration. The 20
  // ticks of its reference are shared by two samples, 10 each.
  const std::tuple<const char*, std::string, Packets> cases[] = {
      {"records, with offsets that are signed in version 1",
       Fragment(header + Box("trun", {0x01000F01, 2, kToData, 10, 1, 0, 20, 30, 2, kNotSync, -5u}), "abb"),
       {"a 100/80*", "bb 85/90"}},
      {"a header's defaults end with its fragment",
       Simple("ab") + Fragment(header + Box("trun", {0x1, 2, kToData}), "ccdd"),
       {"a 100/100*", "b 110/110", "cc 120/120", "dd 127/127"}},
      {"decode times count from the first",
       Simple("a", 0, Box("tfdt", {0, 5000})) + Simple("b", kNotSync, Box("tfdt", {0x01000000, 0, 5050})),
       {"a 100/100*", "b 150/150"}},
      {"a run without an offset follows the one before",
       Fragment(header + Box("trun", {0x1, 1, kToData}) + Box("trun", {0, 1}), "aabb"),
       {"aa 100/100", "bb 107/107"}},
      {"a base offset, and a box with a large size",
       bare + Words({1}) + "mdat" + Words({0, 18}) + "aa",
       {"aa 100/100"}},
      {"a box that takes the rest", bare + Words({0}) + "mdat12345678aa and more", {"aa 100/100"}},
      {"foreign boxes", Box("emsg", "moofmoofmoof") + Box("ssix", {0}) + Simple("a") + Box("pssh", ""), {"a 100/100*"}},
      {"durations from the index",
       Indexed({Fragment(Box("tfhd", {0x10, 2, 1}) + Box("trun", {0x1, 2, kToData}), "ab")}),
       {"a 100/100*", "b 110/110*"}},
  };
  for (const auto& [name, bytes, expected] : cases) {
    SCOPED_TRACE(name);
    FragmentReader reader(kTimescale);
    MemorySegment initialization(kInitialization), segment(bytes);
    // The defaults read here must outlast this segment, as the next one relies on them.
    reader.Enter(initialization, 0);
    EXPECT_EQ(reader.FindSample(), AVERROR_EOF);

    // Every byte comes late, and no read that it fails loses anything.
    reader.Enter(segment, 100);
    Packets packets;
    // The same reader goes on after each failure, so a position advanced too early would show as a
    // missing or doubled packet.
    for (segment.arrived = 0; segment.arrived < bytes.size(); ++segment.arrived) ReadOn(reader, packets);
    EXPECT_EQ(ReadOn(reader, packets), AVERROR_EOF);
    EXPECT_EQ(packets, expected);
  }
}

TEST(FragmentReader, ReadsEveryRecordOfALongRunAndOnlyItsOwnTrack) {
  std::vector<uint32_t> run{0x201, 20'000, kToData};
  run.resize(run.size() + 20'000, 1);
  MemorySegment segment(Simple("x") +
                        Fragment(Box("tfhd", {0x8, 2, 1}) + Box("trun", Words(run)), std::string(19'999, 'a') + "z"));
  // The reader is set to track 2. The fragment of track 1 takes no time, so the samples run from 0
  // to 19,999.
  FragmentReader reader(kTimescale, 2);
  reader.Enter(segment, 0);
  Packets packets;
  EXPECT_EQ(ReadOn(reader, packets), AVERROR_EOF);
  ASSERT_EQ(packets.size(), 20'000u);
  EXPECT_EQ(packets.back(), "z 19999/19999*");
}

TEST(FragmentReader, RefusesWhatCannotBe) {
  const auto withRun = [](std::initializer_list<uint32_t> run) { return Fragment(Box("trun", run), "abcd"); };
  // The sample over the end would reach into the free box: the bytes exist, but the mdat has just
  // 4. Offset 30 lies inside the 56 bytes of moof and has its own error. A run without records
  // cannot be checked against its box size, so its count needs a separate limit.
  const std::tuple<const char*, std::string, int> cases[] = {
      {"size below a header", Words({7}) + "free" + Simple("a"), AVERROR_INVALIDDATA},
      {"more records than bytes", withRun({0x201, 0xFFFFFFFF, kToData, 1}), AVERROR_INVALIDDATA},
      {"too many without records", withRun({0x1, (1 << 20) + 1, kToData}), AVERROR_INVALIDDATA},
      {"sample over the end", withRun({0x201, 1, kToData, 5}) + Box("free", {0}), AVERROR_INVALIDDATA},
      {"sample behind the end", withRun({0x201, 1, 4000, 1}), AVERROR_INVALIDDATA},
      {"sample inside the run", withRun({0x201, 1, 30, 1}), kErrMisplacedRun},
      {"index longer than its box", Box("sidx", {0, 1, 1, 0, 0, 9}), AVERROR_INVALIDDATA},
      {"cut in a header", "moof", AVERROR_HTTP_SERVER_ERROR},
      {"cut in a box", Words({100}) + "free", AVERROR_HTTP_SERVER_ERROR},
  };
  for (const auto& [name, bytes, error] : cases) {
    MemorySegment segment(bytes);
    FragmentReader reader(kTimescale);
    reader.Enter(segment, 0);
    Packets packets;
    // In the cut cases the source itself answers with the end of file. The reader must report an
    // error instead, or a segment cut within a box would pass for a finished one.
    EXPECT_EQ(ReadOn(reader, packets), error) << name;
    EXPECT_EQ(packets, Packets()) << name;
  }
}

TEST(FragmentReader, SeeksByTheIndex) {
  const std::string ab = Simple("ab"), cd = Simple("cd"), ef = Simple("ef");
  const Packets all = {"a 100/100*", "b 110/110", "c 120/120*", "d 130/130", "e 140/140*", "f 150/150"};
  // Where seeks to these times land, in this order.
  const int64_t times[] = {145, 120, 119, 900, 100};
  // A letter names the first packet after each seek, which goes to the last access point at or
  // before its time: the subsegments start at 100, 120 and 140, so 119 lands on a. If the third is
  // no access point, 145 falls back to c.
  const std::tuple<const char*, std::string, std::string_view> cases[] = {
      {"one index", Indexed({ab, cd, ef}), "ecaea"},
      {"an index for each", Indexed({ab}) + Indexed({cd}) + Indexed({ef}), "ecaea"},
      {"padding before a subsegment", Indexed({ab, cd, Box("emsg", {0}) + ef}), "ecaea"},
      {"no access point", Indexed({ab, cd}) + Indexed({ef}, 0), "ccaca"},
      {"no index", ab + cd + ef, "aaaaa"},
  };
  for (const auto& [name, bytes, landings] : cases) {
    MemorySegment segment(bytes);
    FragmentReader reader(kTimescale);
    reader.Enter(segment, 100);
    for (size_t i = 0; i < landings.size(); ++i) {
      EXPECT_EQ(reader.SeekToTime(times[i]), 0) << name;
      Packets packets;
      EXPECT_EQ(ReadOn(reader, packets), AVERROR_EOF) << name;
      EXPECT_EQ(packets, Packets(all.begin() + (landings[i] - 'a'), all.end())) << name << " " << times[i];
    }
    EXPECT_EQ(reader.SeekToTime(99), FragmentReader::kLandedLate) << name;
  }
}

TEST(FragmentReader, SurvivesMutations) {
  const std::string records = Box("tfhd", {0, 1}) + Box("trun", {0xF01, 1, kToData, 10, 1, 0, 20});
  const std::string valid =
      kInitialization + Indexed({Simple("ab", 0, Box("tfdt", {0x01000000, 0, 50})), Fragment(records, "c")});
  // Results are ignored, since damaged bytes may fail or still read; each call just has to return.
  // Undamaged, 125 lies in the second subsegment, so the seek has to use the index.
  const auto read = [](std::span<const uint8_t> bytes) {
    MemorySegment segment(test::AsText(bytes));
    FragmentReader reader(kTimescale);
    reader.Enter(segment, 100);
    Packets packets;
    ReadOn(reader, packets);
    reader.SeekToTime(125);
    ReadOn(reader, packets);
  };
  test::ForEachMutation(test::AsBytes(valid), read, {.count = 3000});
}

}  // namespace
}  // namespace drevo::dash
