// Captions, ancillary data and subtitles on the frames that a host gets, however it moves about.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <sstream>

#include "support/caption_samples.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/http_server.h"
#include "system/host.h"

namespace drevo::test {
namespace {

// Three seconds at 25 frames a second, so a label of 00:00:02:00 means frame 50. A multiple of
// five, so that four pictures in five is a whole number, 60.
constexpr int kFrames = 75;

// Key frames 12 pictures apart with B pictures between them: pictures are stored in another order
// than they show, and most jumps land inside a group, so data tied to the wrong picture shows up.
Path LongGopClip(const std::string& name = "clip.mov", const std::string& options = "") {
  return MakeClip({.name = name, .options = "-c:v mpeg2video -g 12 -bf 2 " + options, .frames = kFrames});
}

// An empty string means a frame without such data. A missing frame gives "no frame" instead, of
// which `JoinedPairs` keeps "no f", so that it cannot pass for a frame without captions.
std::string HexOf(const Delivery& delivery, const char16_t* name = u"C608") {
  return delivery.frame ? ToHex(NamedDataOf(*delivery.frame, name)) : "no frame";
}

/// The field-1 pairs of successive frames.
std::string JoinedPairs(const std::vector<Delivery>& frames) {
  std::string pairs;
  // The first four digits are the field-1 pair; the field-2 pair behind them is dropped. A frame
  // without captions adds nothing, so the result tells the order of the pairs but not their
  // frames.
  for (const Delivery& frame : frames) pairs += HexOf(frame).substr(0, 4);
  return pairs;
}

/// A triplet that tells which frame it is for.
Bytes TripletOf(int number) { return {0xFC, 0x20, static_cast<uint8_t>(0x20 + number)}; }
// The triplet without its first byte: for frame 4, FC2024 becomes 2024.
std::string PairOf(int number) { return ToHex(TripletOf(number)).substr(2); }

/// Checks the frames of a pass forwards, of one backwards, and of jumps with a few frames after each.
void CheckEveryWay(Host& host, const std::function<void(const Delivery&, int number)>& check, int frames = kFrames) {
  // A failed ASSERT leaves only this lambda, so the passes go on. Once anything in the test has
  // failed, `check` is skipped and only the frame numbers are still compared, which keeps one
  // fault from filling the log.
  const auto visit = [&](const Delivery& delivery, int number, const char* way) {
    SCOPED_TRACE(testing::Message() << "frame " << number << " " << way);
    ASSERT_EQ(delivery.Number(), number);
    if (!testing::Test::HasFailure()) check(delivery, number);
  };
  for (int number = 0; number < frames; ++number) visit(host.AtIndex(number), number, "forwards");
  for (int number = frames - 1; number >= 0; --number) visit(host.AtIndex(number, "reverse=true"), number, "backwards");
  // A fixed seed gives the same jumps in each run.
  std::mt19937 random(1);
  for (int jump = 0; jump < 12; ++jump) {
    // Leaves room for the two frames after the jump: with 75 frames the start is 0 to 72, and the
    // last one visited is at most 74. `frames` must be more than 2.
    const int first = random() % (frames - 2);
    const std::string hints = jump % 2 ? "direct=true" : "";
    for (int number = first; number < first + 3; ++number) visit(host.AtIndex(number, hints), number, "after a jump");
  }
}

/// The field-1 pairs in the packets that `ffprobe` lists for a caption file.
std::string ProbedPairs(const Path& file) {
  std::istringstream dump(Ffprobe(file, "-show_data -show_entries packet=data"));
  std::string digits;
  // Each line of the dump has an offset of 10 columns, then up to 16 bytes as 40 columns of digits
  // and spaces, then the same bytes as text, which must not be taken for digits.
  for (std::string line; std::getline(dump, line);) digits += line.size() > 10 ? line.substr(10, 40) : "";
  const Bytes triplets = FromHex(digits);
  std::string pairs;
  // 0xFC marks a valid field-1 pair, and other triplets are passed over: FC9420 FD8080 gives 9420.
  // The data must be whole triplets, as two bytes are read behind each first one.
  for (size_t at = 0; at < triplets.size(); at += 3) pairs += triplets[at] == 0xFC ? ToHex({&triplets[at + 1], 2}) : "";
  return pairs;
}

class Captions : public testing::Test {
 protected:
  Path Remux(const std::string& name, const std::string& arguments) {
    // The output's name comes last, and its extension chooses the container.
    Ffmpeg(arguments + " " + Quote(folder / name));
    return folder / name;
  }

  /// An MPEG-2 stream in which four pictures of five carry their own number.
  Path SplicedStream(const std::string& rate) {
    // A bare elementary stream, so that its start codes can be searched for without a container's
    // bytes in between.
    const Bytes plain =
        ReadBytes(MakeClip({.name = "a.m2v", .options = "-g 12 -bf 2", .frames = kFrames, .rate = rate}));
    Bytes spliced;
    // The loop's step copies the current byte, also after a `continue`. What the body appends
    // therefore lands just ahead of that byte, and no byte of the plain stream is lost.
    for (size_t at = 0, pictures = 0, groupStart = 0, number = 0; at < plain.size(); spliced.push_back(plain[at++])) {
      // The picture header is read up to `at + 5`. The last five bytes are copied without being
      // examined.
      if (at + 6 > plain.size() || plain[at] != 0 || plain[at + 1] != 0 || plain[at + 2] != 1) continue;
      // Pictures are numbered anew in each group, in the order they show. The count of pictures
      // stored before the group is what turns that into a number within the clip.
      if (plain[at + 3] == 0xB8) groupStart = pictures;
      if (plain[at + 3] == 0x00) {
        // The ten-bit temporal reference: eight bits from one byte and the top two of the next.
        // Bytes 00 80 give 2, which in a group that starts at 12 is picture 14.
        number = groupStart + (plain[at + 4] << 2 | plain[at + 5] >> 6);
        ++pictures;
      }
      // User data belongs between the picture's headers and its first slice, whose start code ends
      // in 01. Pictures 3, 8, 13 and so on get none, so that a caption that slips to a neighbour
      // is noticed.
      if (plain[at + 3] != 0x01 || number % 5 == 3) continue;
      for (const uint8_t byte : FromHex("000001B2" + ToHex(A53With(TripletOf(number))))) spliced.push_back(byte);
    }
    return folder.Write("spliced.m2v", spliced);
  }

  // Declared before the host and so destroyed after it: the reader is gone before the folder of
  // its files.
  ScratchDir folder;
  Host host;
};

TEST_F(Captions, InPicturesStayWithTheirPictures) {
  const Path stream = SplicedStream("30000/1001");
  std::vector<bool> reported;
  std::istringstream frames(Ffprobe(stream, "-show_entries frame=pict_type:frame_side_data=side_data_type"));
  for (std::string line; std::getline(frames, line);) {
    // A line of one character is a picture's type and begins a new frame. The side data lines
    // behind it belong to that frame, so `back()` needs such a line first.
    if (line.size() == 1) reported.push_back(false);
    if (line.find("A53") != line.npos) reported.back() = true;
  }
  // Proves that the splicing worked before any reader is judged by it: 60 of the 75 pictures carry
  // captions.
  ASSERT_EQ(std::ranges::count(reported, true), kFrames * 4 / 5);

  for (const std::string name : {"a.ts", "a.mov", "a.mkv", "a.mpg", "a.avi", "a.m2v"}) {
    SCOPED_TRACE(name);
    Host reader;
    // A raw stream has no stamps of its own, so they are generated for the muxers, which need
    // them.
    ASSERT_EQ(reader.OpenReader(Remux(name, "-fflags +genpts -i " + Quote(stream) + " -c copy -r 30000/1001")), S_OK);
    CheckEveryWay(reader, [&](const Delivery& frame, int number) {
      EXPECT_EQ(HexOf(frame, u"GA94"), reported[number] ? ToHex(A53With(TripletOf(number))) : "");
      // The pair of field 1, then 8080 for field 2, which the triplet does not fill: frame 4 gives
      // 20248080.
      EXPECT_EQ(HexOf(frame), reported[number] ? PairOf(number) + "8080" : "");
      EXPECT_EQ(HexOf(frame, u"C708"), "");
    });
    EXPECT_EQ(reader.Get("info::cc_type"), "ATSC(C708), C608");
  }
}

TEST_F(Captions, InATrackOfTheirOwnKeepTheirFrames) {
  // The last line only gives the one before a duration: the muxer hides a sample without one.
  const std::string scc = kSccHeader + "00:00:00:00\t9420 9420\n\n00:00:01:00\t94ae 94e0 c1c2 942f\n\n" +
                          "00:00:02:00\t942c\n\n00:00:03:00\t8080\n\n";
  const Path clip = Remux("track.mov", "-i " + Quote(LongGopClip()) + " -i " + Quote(folder.Write("in.scc", scc)) +
                                           " -map 0 -map 1 -c copy");
  // One pair to a frame from the label's frame on: the four at one second take frames 25 to 28.
  // Looking up a frame that is not listed yields an empty string, so the rest must have no
  // captions.
  std::map<int, std::string> pairs = {{0, "9420"},  {1, "9420"},  {25, "94AE"}, {26, "94E0"},
                                      {27, "C1C2"}, {28, "942F"}, {50, "942C"}};
  ASSERT_EQ(host.OpenReader(clip), S_OK);
  CheckEveryWay(host, [&](const Delivery& frame, int number) { EXPECT_EQ(HexOf(frame).substr(0, 4), pairs[number]); });
  EXPECT_EQ(host.Get("info::cc_type"), "C608(cdat)");
}

TEST_F(Captions, OfAnSccFileReplaceThoseOfTheStreamAndBecomeCdps) {
  // The stream carries pairs of its own in most pictures, so any that got through beside the
  // file's would show in the comparison below.
  const Path clip = Remux("clip.ts", "-fflags +genpts -i " + Quote(SplicedStream("25")) + " -c copy");
  const Path scc = folder.Write(
      "clip.scc",
      kSccHeader + "00:00:00:05\t9420 94ae c1c2 942f\n\n00:00:00:07\t942c\n\n00:00:02:00\t9420 c4c4 942f\n\n");
  ASSERT_EQ(host.OpenReader(clip), S_OK);
  const std::vector<Delivery> frames = host.ReadOn();
  EXPECT_EQ(JoinedPairs(frames), ProbedPairs(scc));
  // A burst starts one frame after its label, so the one labelled 5 takes frames 6 to 9. The 942C
  // labelled 7 has to wait for it to end and comes at frame 10.
  EXPECT_EQ(JoinedPairs({frames.begin() + 6, frames.begin() + 11}), "942094AEC1C2942F942C");
  EXPECT_EQ(host.Get("info::cc_type"), "file(SCC), C608");

  const Bytes first = NamedDataOf(*frames[6].frame, u"C708");
  const Bytes second = NamedDataOf(*frames[7].frame, u"C708");
  // Four bytes of prefix come before the CDP. In it, byte 10 is the low byte of the sequence
  // counter and bytes 13 to 15 are the first triplet, so both must be long enough to index.
  ASSERT_GT(std::min(first.size(), second.size()), 16);
  EXPECT_EQ(ToHex({&second[13], 3}), "FC94AE");
  EXPECT_EQ(second[10], first[10] + 1) << "the sequence counter";
  // The checksum at the end of a CDP brings the sum of its bytes to 0 modulo 256; the prefix is
  // not part of it.
  EXPECT_EQ(std::accumulate(first.begin() + 4, first.end(), 0) % 256, 0);

  EXPECT_EQ(HexOf(host.AtIndex(7)), "94208080") << "a burst that has just begun is sent whole";
  EXPECT_EQ(HexOf(host.AtIndex(40)), "") << "and given up at the next jump";
  EXPECT_EQ(JoinedPairs(host.ReadOn()), "9420C4C4942F");
  // Label 50 again begins a frame later, at 51. With direct=true each frame gives the pair of its
  // own place in the burst.
  for (int number = 50; const char* pair : {"", "9420", "C4C4", "942F", ""}) {
    EXPECT_EQ(HexOf(host.AtIndex(number++, "direct=true")).substr(0, 4), pair);
  }
}

TEST_F(Captions, OfAnMccFileReachTheirFrames) {
  std::string mcc = MccHeader("25");
  // One line for each frame, labelled with its own number. Unlike the SCC pairs, these arrive at
  // the labelled frame itself.
  for (int number = 0; number < kFrames; ++number) mcc += MccLine(LabelOf(number, 25), CdpWith(TripletOf(number)));
  const Path file = folder.Write("clip.mcc", mcc);
  ASSERT_EQ(host.OpenReader(folder.Copy(LongGopClip())), S_OK);
  EXPECT_EQ(JoinedPairs(host.ReadOn()), ProbedPairs(file));
  CheckEveryWay(host, [](const Delivery& frame, int number) {
    // The file's CDP must come through byte for byte, not built anew from its pairs.
    EXPECT_EQ(HexOf(frame, u"C708"), "63636470" + ToHex(CdpWith(TripletOf(number))) + "BB");
  });
  EXPECT_EQ(host.Get("info::cc_type"), "file(MCC), CDP(C708), C608");
}

TEST_F(Captions, OfAnAncillaryFileReachTheirFramesAndExcludeAllOthers) {
  AncFile anc;
  // Each record spans exactly one frame, from n/25 to (n+1)/25 of a second, and holds the frame's
  // number as text.
  for (int n = 0; n < kFrames; ++n) anc.Record(n * kSecond / 25, (n + 1) * kSecond / 25, {{"note", std::to_string(n)}});
  folder.Write("clip.anc", anc.bytes);
  // Its pair must not show on any frame: the ancillary file wins, although the info property below
  // still names both.
  folder.Write("clip.scc", kSccHeader + "00:00:00:05\t942c\n");
  const Path clip = folder.Copy(LongGopClip());
  // The second round opens the ancillary file asynchronously, and its data must still be there
  // from frame 0 on.
  for (const char* options : {"", "anc_file.async_open=true"}) {
    ASSERT_EQ(host.OpenReader(clip, options), S_OK);
    CheckEveryWay(host, [](const Delivery& frame, int number) {
      EXPECT_EQ(AsText(NamedDataOf(*frame.frame, u"note")), std::to_string(number));
      EXPECT_EQ(HexOf(frame), "");
    });
    EXPECT_EQ(host.Get("info::cc_type"), "file(SCC), file(ANC)");
  }
}

TEST_F(Captions, ComeOnlyFromAForcedFileAndFollowTheStartTimecode) {
  const Path clip = folder.Copy(LongGopClip("clip.mov", "-timecode 01:00:00:00"));
  folder.Write("clip.scc", kSccHeader + "00:00:00:09\t0101\n");
  folder.Write("other.SCC", kSccHeader + "01:00:00:09\t0202\n");
  folder.Write("other.mcc", MccHeader("25") + MccLine("01:00:00:10", CdpWith(FromHex("FC0303"))));
  // A forced name that is no caption file leaves the clip.scc beside the clip in use, while a
  // caption file that is missing leaves no captions at all.
  const std::string cases[][2] = {
      {"other.txt", "0101"}, {"other.SCC", "0202"}, {"other.mcc", "0303"}, {"missing.mcc", ""}};
  for (const auto& [name, pair] : cases) {
    // 0.4 s is frame 10, so reading starts on the very frame of the pair: SCC label 9 comes one
    // frame later, MCC label 10 on its own frame. The index still counts from the start of the
    // clip.
    ASSERT_EQ(host.OpenReader(clip, "in=0.4 force_cc_file='" + (folder / name).string() + "'"), S_OK);
    EXPECT_EQ(HexOf(host.AtIndex(10)).substr(0, 4), pair) << name;
  }
}

// A stream has no files beside it, but a forced file is loaded for it too.
TEST_F(Captions, OfAForcedFileReachAStreamToo) {
  const Path clip = folder.Copy(LongGopClip("clip.ts"));
  // Lies next to the clip on the server, yet the case without options expects no pair from it.
  folder.Write("clip.scc", kSccHeader + "00:00:00:09\t0101\n");
  folder.Write("forced.scc", kSccHeader + "00:00:00:09\t0202\n");
  const HttpServer server(folder.Root());
  const struct {
    std::string options;
    std::string pair;
  } cases[] = {{"", ""}, {"force_cc_file='" + (folder / "forced.scc").string() + "'", "0202"}};
  for (const auto& [options, pair] : cases) {
    ASSERT_EQ(host.OpenReader(server.Url("clip.ts"), options), S_OK) << options;
    EXPECT_EQ(HexOf(host.AtIndex(10)).substr(0, 4), pair) << options;
  }
}

TEST_F(Captions, AreReadFromLine21) {
  // 0x94 0x2C behind seven cycles of clock and the start bits, on the third row.
  const std::string wave =
      "if(between(X,14,202),71-55*cos(2*PI*(X-14)/27),16+110*between(X,250,708)*"
      "mod(floor((2*0x2C94+1)/pow(2,floor((X-250)/27))),2))";
  // Bits are 27 pixels wide, lowest first. 2*0x2C94+1 puts the last start bit below the 16 data
  // bits, so 0x94 goes out before 0x2C; 17 bits take 459 pixels, 250 to 708. FFV1 is lossless and
  // keeps the wave intact.
  const Path clip = MakeWithFfmpeg(
      "vbi.mov", "-f lavfi -i " +
                     Quote("color=s=720x486:r=30000/1001,format=yuv422p,geq=cb=128:cr=128:lum='if(eq(Y,2)," + wave +
                           ",16)',setfield=tff") +
                     " -frames 2 -c:v ffv1");
  ASSERT_EQ(host.OpenReader(clip), S_OK);
  const Delivery frame = host.AtIndex(1);
  // Only one row holds a wave, so the other field has nothing to decode and is given as FFFF.
  EXPECT_EQ(HexOf(frame), "942CFFFF");
  EXPECT_TRUE(HexOf(frame, u"C708").starts_with("636364709669494F")) << HexOf(frame, u"C708");
  EXPECT_EQ(host.Get("info::cc_type"), "VBI(C608)");
}

class Subtitles : public Captions {
 protected:
  /// The video starts late, so that its stamps are not its times.
  Path WithSubtitles(const std::string& name, const Path& video, const Path& subtitles, const std::string& options) {
    const char* ending = options == "-c:s dvdsub" ? " -fix_sub_duration" : "";  // Each DVD subtitle states its own end.
    // Both inputs get the same offset, so subtitles and pictures stay aligned, and -copyts keeps
    // it in the file. `ending` stands before the second -i because an input option applies to the
    // input that follows it.
    return Remux(name, "-copyts -itsoffset 0.2 -i " + Quote(video) + ending + " -itsoffset 0.2 -i " + Quote(subtitles) +
                           " -map 0 -map 1 -c:v copy " + options);
  }
};

TEST_F(Subtitles, OfTextBecomeClosedCaptions) {
  const Path srt = folder.Write(
      "in.srt",
      "1\n00:00:00,400 --> 00:00:01,180\n<i>Voilà</i> Jürgen\nnext\n\n2\n00:00:02,000 --> 00:00:02,500\nsecond\n");
  const Path clip = WithSubtitles("text.mkv", LongGopClip(), srt, "-c:s srt");
  ASSERT_EQ(host.OpenReader(clip), S_OK);
  EXPECT_EQ(JoinedPairs(host.ReadOn()), "") << "only on request";

  ASSERT_EQ(host.OpenReader(clip, "subtitle_track=0"), S_OK);
  const std::vector<Delivery> frames = host.ReadOn();
  std::string scc = kSccHeader;
  // Each cue's pairs are gathered from the 24 frames that begin with its first, 10 to 33 and 50 to
  // 73, and written as one SCC line, so that FFmpeg's decoder can tell what text they spell.
  for (int first : {10, 50})
    scc += SccLine(LabelOf(first, 25), FromHex(JoinedPairs({&frames[first], &frames[first + 24]})));
  EXPECT_EQ(DecodeSccWithFfmpeg(scc), "Voilà Jürgen\nnext|second");
  // The edges of the first cue: 0.4 s is frame 10, and 1.18 s is 29.5 frames, so it ends between
  // 29 and 30. Frames without a pair add nothing, hence three pairs from six frames.
  EXPECT_EQ(JoinedPairs({frames[9], frames[10], frames[29], frames[30], frames[31], frames[32]}), "942C942C94AE");
  EXPECT_NE(HexOf(frames[10], u"C708"), "");

  EXPECT_EQ(HexOf(host.AtIndex(33)), "") << "the first is over, though it is read again";
  EXPECT_EQ(JoinedPairs(host.ReadOn()), JoinedPairs({frames.begin() + 34, frames.end()}));
}

/// A Blu-ray subtitle stream with a white box of 40 x 10 at (20, 100), from 1.04 s to 1.32 s.
Bytes WhiteBoxStream() {
  std::string rows;
  // A run of 40 pixels (0xA8 is 0x80 plus 40) in colour 1, then the end of the row. Ten rows of 5
  // bytes and 4 for width and height make the length 0x36 stated below.
  for (int row = 0; row < 10; ++row) rows += "00A801 0000";
  const auto segment = [](const std::string& time, const std::string& type, const std::string& body) {
    // The size is written as a zero byte and one more, so a body may hold at most 255 bytes.
    return "5047" + time + "00000000" + type + "00" + ToHex(Bytes{static_cast<uint8_t>(FromHex(body).size())}) + body;
  };
  // Times count 1/90000 s: 0x16DA0 is 93600, or 1.04 s. The palette makes colour 1 an opaque luma
  // of 235. The second composition, at 1.32 s, has no object, and that is what takes the box away.
  return FromHex(segment("00016DA0", "16", "00A0 0078 10 0000 80 00 00 01 0000 00 00 0014 0064") +
                 segment("00016DA0", "14", "0000 01EB8080FF") +
                 segment("00016DA0", "15", "0000 00 C0 000036 0028 000A" + rows) + segment("00016DA0", "80", "") +
                 segment("0001D010", "16", "00A0 0078 10 0001 00 00 00 00") + segment("0001D010", "80", ""));
}

TEST_F(Subtitles, OfBitmapsChangeOnlyTheirRectangleDuringTheirTime) {
  const Path boxes = folder.Write("in.sup", WhiteBoxStream());
  // The same clip without subtitles, read by the same reader, gives the pictures to compare with.
  Host plain;
  ASSERT_EQ(plain.OpenReader(LongGopClip()), S_OK);
  const std::vector<Delivery> originals = plain.ReadOn();

  for (const char* codec : {"copy", "dvdsub"}) {
    SCOPED_TRACE(codec);
    ASSERT_EQ(
        host.OpenReader(WithSubtitles(codec + std::string(".mkv"), LongGopClip(), boxes, std::string("-c:s ") + codec),
                        "subtitle_track=0"),
        S_OK);
    CheckEveryWay(host, [&](const Delivery& frame, int number) {
      Bytes expected = LumaOf(*originals[number].frame);
      // The box shows from 1.04 s, frame 26, until 1.32 s, which is frame 33 and no longer has it.
      // Rows are 160 pixels wide, and the box fills 40 of them from column 20.
      for (int row = 100; row < 110 && number >= 26 && number <= 32; ++row)
        std::fill_n(&expected[row * 160 + 20], 40, 235);
      EXPECT_TRUE(
          std::ranges::equal(LumaOf(*frame.frame), expected, [](int a, int b) { return std::abs(a - b) <= 1; }));
    });
  }
}

TEST_F(Subtitles, ThatAreFarApartDoNotMakeTheReaderBufferTheFile) {
  const Path video = MakeClip({.name = "long.mkv", .options = "-c:v mpeg4", .frames = 250});
  // The only subtitle ends at 0.5 s of a 10 s video, so a reader that waited for the next one
  // would read to the end of the file.
  const Path srt = folder.Write("in.srt", "1\n00:00:00,100 --> 00:00:00,500\nearly\n");
  ASSERT_EQ(host.OpenReader(WithSubtitles("long.mkv", video, srt, "-c:s srt"), "subtitle_track=0"), S_OK);
  for (int number = 0; number < 250; ++number) {
    ASSERT_EQ(host.Next().Number(), number);
    // Checked after each frame, as the buffer may grow at any point. A property without a value
    // counts as 0.
    ASSERT_LT(std::stod(host.Get("buffer.video").value_or("0")), 2);
  }
}

}  // namespace
}  // namespace drevo::test
