/*
 * Opens small generated clips through the FFmpeg source and holds the packets it hands out against
 * what ffprobe lists for the same file, so that ffprobe serves as the reference. Further tests
 * cover the frame rate taken from packet durations, the scan for a duration, input that is
 * refused, damaged or cut short, and the plan that sorts options before an open. Sources are
 * opened, read to the end, sought and read again, and in one test decoded as well. Files that a
 * test cuts or corrupts go to a scratch folder.
 */
#include <algorithm>
#include <sstream>

#include "decoders/ffmpeg/ffmpeg_decoder.h"
#include "props/props.h"
#include "reader/sources/ffmpeg/frame_rate_repair.h"
#include "reader/sources/ffmpeg/open_plan.h"
#include "source_fixtures.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/demuxed.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

Path Mp4Clip() {
  return MakeClip({.name = "source.mp4", .options = "-c:v libx264 -g 12", .frames = 50, .audioChannels = 2});
}

// Drops frames 20 to 29 and keeps the gap, since vfr does not fill it with repeats. Forty pictures
// over about two seconds pull the average below 25, though nearly all of them still follow each
// other by 1/25 s.
Path VariableRateClip() {
  return MakeWithFfmpeg("variable.mp4",
                        "-i " + Quote(Mp4Clip()) + " -vf \"select='not(between(n,20,29))'\" -vsync vfr -c:a copy");
}

TEST(FFmpegSource, HandsOutWhatFfprobeLists) {
  // Copies the streams without encoding them again, so only the container differs.
  const auto remux = [](const char* name) {
    return MakeWithFfmpeg(name, "-i " + Quote(TransportStreamClip()) + " -c copy");
  };
  const Path mp3 = MakeClip({.name = "source.mp3", .frames = 100, .width = 0, .audioChannels = 2});
  // Options may change how a file is opened but not the packets that come out, and a value that
  // cannot be parsed must not stop the open.
  const std::pair<Path, const char*> kCases[] = {
      {Mp4Clip(), ""},
      {Mp4Clip(), "duration.recalc_on_open=true"},
      {Mp4Clip(), "probesize=nonsense"},
      {VariableRateClip(), ""},
      {remux("source.mkv"), ""},
      {remux("source.mpg"), ""},
      {remux("source.mpg"), "auto_index=true"},
      {TransportStreamClip(), ""},
      {TransportStreamClip(), "auto_index=true"},
      {mp3, ""},
      {mp3, "mp3.fast_open=true"},
  };
  for (const auto& [clip, options] : kCases) {
    SCOPED_TRACE(clip.filename().string() + " " + options);
    const auto source = OpenSource(clip.u16string(), options);
    EXPECT_EQ(source->GetKind(), kContextFFmpeg);
    std::vector<ListedPacket> packets;
    // The code that ended the reading tells the end of the file from a failure halfway.
    EXPECT_EQ(ReadOn(*source, packets), AVERROR_EOF);
    const std::vector<ListedPacket> listed = ListWithFfprobe(clip);
    // Has to stop the test on a mismatch, as the loop below indexes both lists by the same number.
    ASSERT_EQ(packets.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) ASSERT_EQ(packets[i], listed[i]) << "packet " << i;
  }
}

TEST(FFmpegSource, SettlesAVariableRateByThePackets) {
  // Guards the clip itself: if its average were 25/1 already, the check below would pass without
  // any repair.
  ASSERT_NE(Ffprobe(VariableRateClip(), "-select_streams v -show_entries stream=avg_frame_rate"), "25/1");
  const auto source = OpenSource(VariableRateClip().u16string());
  EXPECT_EQ(RationalToRate(source->GetFormatContext()->Stream(0)->avg_frame_rate), 25);

  // Durations count 100 ns units. 10,000,000 / 333,400 is about 29.99, which settles on 30, and
  // 333,667 gives 30000/1001. A duration of 1,000,000 would mean 10 frames a second, far from both
  // rates, and zero tells nothing, so these two rows leave the stream as it was.
  const struct {
    AVRational base, average;
    Time packetDuration;
    AVRational expectedBase, expectedAverage;
  } kCases[] = {
      {{60, 1}, {29, 1}, 333'400, {30, 1}, {30, 1}}, {{60, 1}, {29, 1}, 333'667, {30000, 1001}, {30000, 1001}},
      {{55, 2}, {33, 1}, 360'000, {55, 2}, {55, 2}}, {{60, 1}, {29, 1}, 1'000'000, {60, 1}, {29, 1}},
      {{60, 1}, {29, 1}, 0, {60, 1}, {29, 1}},
  };
  for (const auto& row : kCases) {
    AVStream stream{.avg_frame_rate = row.average, .r_frame_rate = row.base};
    AdoptPacketRate(stream, row.packetDuration, 29);
    EXPECT_EQ(av_cmp_q(stream.r_frame_rate, row.expectedBase), 0) << row.packetDuration;
    EXPECT_EQ(av_cmp_q(stream.avg_frame_rate, row.expectedAverage), 0) << row.packetDuration;
  }
}

TEST(FFmpegSource, ScansForADurationThatTheContainerLacksOrOverstates) {
  const ScratchDir folder;
  // Written to a pipe as a live stream, the file gets no duration in its header.
  const Path streamed =
      folder.Write("streamed.mkv", Ffmpeg("-i " + Quote(Mp4Clip()) + " -an -c copy -live 1 -f matroska -"));
  const Path whole = MakeWithFfmpeg("whole.mkv", "-i " + Quote(TransportStreamClip()) + " -an -c copy");
  const Bytes bytes = ReadBytes(whole);
  // The header still states the length of the whole, while only about half the content is left.
  // Bytes are not spread evenly over time, hence the wide tolerance below.
  const Path cut = folder.Write("cut.mkv", std::span(bytes).first(bytes.size() / 2));
  const auto duration = [](const Path& file, const char* options) {
    // FFmpeg counts the context's duration in microseconds.
    return OpenSource(file.u16string(), options)->GetFormatContext()->Get()->duration / 1e6;
  };
  EXPECT_NEAR(duration(streamed, ""), 2, 0.001);
  EXPECT_NEAR(duration(cut, "duration.recalc_on_open=true"), 3, 1);
  // Cut short, it is as long as what it holds without the scan too.
  EXPECT_NEAR(duration(cut, ""), duration(cut, "duration.recalc_on_open=true"), 0.1);
}

TEST(FFmpegSource, RefusesWhatIsNoMediaAndCallsAfterClose) {
  const ScratchDir folder;
  const Bytes mp4 = ReadBytes(Mp4Clip());
  const Path before = std::filesystem::current_path();
  // One object goes through all the refusals and must still open a good file afterwards.
  const auto source = MContextFMM::Create();
  ComPtr<MPacket> packet;
  for (const Path& file : {folder / "missing.mp4", folder.Write("empty.ts", ""), folder.Write("text.mov", "no movie\n"),
                           folder.Write("cut.mp4", std::span(mp4).first(mp4.size() / 2)), Path()}) {
    EXPECT_TRUE(Failed(source->Open(file.u16string(), nullptr))) << file;
    EXPECT_EQ(source->ReadPacket(packet, 0), -1);
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
  // The file is sound, but its format is not on the list given.
  EXPECT_TRUE(Failed(source->Open(Mp4Clip().u16string(), MakeOptions("format_whitelist=matroska"))));

  ASSERT_EQ(source->Open(Mp4Clip().u16string(), nullptr), S_OK);
  EXPECT_EQ(source->GetUrl(), Mp4Clip().u16string());
  source->Close();
  EXPECT_FALSE(source->GetFormatContext());
  EXPECT_EQ(source->Seek(0, 0, false), -1);
  EXPECT_EQ(source->ReadPacket(packet, 0), -1);
}

TEST(FFmpegSource, SurvivesDamagedFiles) {
  const ScratchDir folder;
  for (const char* name : {"damaged.ts", "damaged.mpg", "damaged.mkv"}) {
    const Path clip = MakeWithFfmpeg(name, "-i " + Quote(TransportStreamClip()) + " -t 1.5 -c copy");
    int round = 0;
    ForEachMutation(ReadBytes(clip),
                    [&](std::span<const uint8_t> bytes) {
                      const auto source = MContextFMM::Create();
                      const XMLNodePtr options = MakeOptions(++round % 2 ? "auto_index=true" : "");
                      // Refusing a damaged file is a valid outcome; only those that open are
                      // sought and read.
                      if (Failed(source->Open(folder.Write(name, bytes).u16string(), options))) return;
                      for (const Time target : {kSecond, 9 * kSecond, Time{0}}) {
                        // The result is ignored, since a seek may fail in damaged data. What must
                        // hold is that the read after it yields a packet exactly when it reports
                        // success.
                        source->Seek(target, AVSEEK_FLAG_BACKWARD, true);
                        ComPtr<MPacket> packet;
                        const HRESULT result = source->ReadPacket(packet, 0);
                        EXPECT_EQ(Succeeded(result), static_cast<bool>(packet));
                      }
                    },
                    {.count = 40});
  }
}

// A transport stream cut on one of its packets, inside a picture that leaves its length open, shows no sign of the
// cut but the end of the file: the picture is left out, and so no decoder, on slice or on frame threads, can make a
// picture of others of it.
TEST(FFmpegSource, LeavesOutThePictureThatATransportStreamEndsInside) {
  using Threads = MDecoderFFM::Threads;
  constexpr int kTransportPacket = 188;
  const Path whole = MakeClip({.name = "cut.ts",
                               .options = "-c:v libx264 -preset ultrafast -g 25 -bf 2 -c:a aac",
                               .frames = 60,
                               .audioChannels = 2});
  // Into the last key frame, which is larger than four transport packets.
  std::istringstream probed(Ffprobe(whole, "-select_streams v -show_entries packet=pos,flags"));
  int64_t cutAt = -1;
  for (std::string position, flags; probed >> position >> flags;) {
    // Each key frame overwrites the one before, so the last one remains.
    if (flags.starts_with('K')) cutAt = std::stoll(position) + 4 * kTransportPacket;
  }
  // Also fails if no key frame was found, as -1 % 188 is -1.
  ASSERT_EQ(cutAt % kTransportPacket, 0);
  const ScratchDir folder;
  Bytes bytes = ReadBytes(whole);
  bytes.resize(static_cast<size_t>(cutAt));
  const Path cut = folder.Write("cut.ts", bytes);

  // ffprobe still lists the cut picture, so it is taken out of the expected list by hand.
  std::vector<ListedPacket> expected = ListWithFfprobe(cut);
  const auto last = std::ranges::find(expected.rbegin(), expected.rend(), 0, &ListedPacket::stream);
  ASSERT_TRUE(last->key);
  // Converts 90 kHz ticks, so 180,000 become two seconds. It must come before the erase, which
  // invalidates the iterator.
  const Time cutStart = av_rescale(last->pts, kSecond, 90'000);
  // The base of a reverse iterator lies one past its element, so stepping on once first makes it
  // point at that element.
  expected.erase(std::next(last).base());
  const auto source = OpenSource(cut.u16string());
  std::vector<ListedPacket> packets;
  EXPECT_EQ(ReadOn(*source, packets), AVERROR_EOF);
  EXPECT_EQ(packets, expected);

  for (const Threads threads : {Threads::kSlices, Threads::kAutomatic}) {
    SCOPED_TRACE(threads == Threads::kSlices ? "slices" : "frames");
    ASSERT_EQ(source->Seek(0, AVSEEK_FLAG_BACKWARD, true), S_OK);
    const ComPtr<MDecoderFFM> decoder = MDecoderFFM::Create(nullptr, threads);
    ASSERT_EQ(decoder->Open(source->GetFormatContext(), 0), S_OK);
    std::vector<ComPtr<MPacket>> video;
    for (ComPtr<MPacket> packet; Succeeded(source->ReadPacket(packet, 0));) {
      if (packet->StreamIndex() == 0) video.push_back(packet);
    }
    const std::vector<Time> starts = StartsOf(DecodeAll(*decoder, video));
    // Without this, a decoder that put out nothing would pass the check below.
    EXPECT_FALSE(starts.empty());
    EXPECT_EQ(std::ranges::find(starts, cutStart), starts.end());
  }
}

TEST(OpenPlan, PassesOnOnlyWhatIsMeantForFFmpeg) {
  const XMLNodePtr options = MakeOptions("WIDTH=1 probesize=64 tls_verify=1 format=mpegts open_url.max_wait=2500");
  OpenPlan plan = PlanOpen(u"https://host/a", options);
  EXPECT_FALSE(plan.options.Find("width"));
  EXPECT_STREQ(plan.options.Find("probesize"), "64");
  EXPECT_STREQ(plan.options.Find("enable_drefs"), "true");
  EXPECT_STREQ(plan.format->name, "mpegts");
  // tls_verify goes into a dictionary of its own, and nothing else does.
  EXPECT_EQ(av_dict_count(*plan.restrictions.Address()), 1);
  EXPECT_STREQ(plan.restrictions.Find("tls_verify"), "1");
  EXPECT_EQ(plan.timeoutMs, 2500);
  // The same wait has no effect on a local path.
  EXPECT_EQ(PlanOpen(u"/clips/a.ts", options).timeoutMs, 0);
  EXPECT_STREQ(PlanOpen(u"a.mov", MakeOptions("enable_drefs=false")).options.Find("enable_drefs"), "false");

  // The scheme is matched in either case, and 2500 ms become 2,500,000 microseconds.
  EXPECT_STREQ(PlanOpen(u"UDP://239.0.0.1:1234", options).options.Find("timeout"), "2500000");
  // Planning also writes the wait back into the caller's options, in milliseconds.
  EXPECT_EQ(Get(options, u"timeout", 0), 2500);
  EXPECT_FALSE(PlanOpen(u"rtmp://host/app/a.flv", options).options.Find("timeout"));
  // The stored 2500 was not passed on for RTMP, but a value that the caller sets is, and unscaled.
  Set(options, u"timeout", 7);
  EXPECT_STREQ(PlanOpen(u"rtmp://host/app/a.flv", options).options.Find("timeout"), "7");

  // A last path part without an extension is taken as live; the dot in the host does not count.
  // With an extension, it takes the option to make it so.
  EXPECT_EQ(PlanOpen(u"rtmp://host.tv/app/news", nullptr).name, u"rtmp://host.tv/app/news live=1");
  EXPECT_EQ(PlanOpen(u"rtmp://host/app/a.flv", nullptr).name, u"rtmp://host/app/a.flv");
  EXPECT_EQ(PlanOpen(u"rtmp://host/app/a.flv", MakeOptions("live=true")).name, u"rtmp://host/app/a.flv live=1");
}

}  // namespace
}  // namespace drevo::test
