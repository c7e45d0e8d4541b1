// Seeks in real files, judged by the packet list of `ffprobe` and by the order in which it decodes the pictures.
#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "media/ffmpeg/startup.h"
#include "reader/sources/ffmpeg/duration_scan.h"
#include "reader/sources/ffmpeg/positioner.h"
#include "source_fixtures.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/http_server.h"

namespace drevo::test {
namespace {

constexpr int kFrames = 750;
constexpr Time kFrame = kSecond / 25;
constexpr char kOpenGop[] = "-c:v libx264 -preset veryfast -g 24 -bf 3 -x264-params open-gop=1:scenecut=0:b-adapt=0";

struct SeekCase {
  const char* label;
  const char* name;
  std::string encoding;
  const char* options = "";
  int targets = 150;
  /// The most frames by which a landing may be early: the group of pictures and what the container cannot tell.
  int slack = 50;
  int width = 160;
  int height = 120;
};

void PrintTo(const SeekCase& row, std::ostream* out) { *out << row.label; }

Path ClipOf(const SeekCase& row) {
  return MakeClip({.name = row.name,
                   .options = row.encoding,
                   .frames = kFrames,
                   .width = row.width,
                   .height = row.height,
                   .audioChannels = 1});
}

std::vector<ListedPacket> PacketsOf(const Path& file, int stream) {
  std::vector<ListedPacket> packets = ListWithFfprobe(file);
  std::erase_if(packets, [stream](const ListedPacket& packet) { return packet.stream != stream; });
  return packets;
}

/// The number of each key frame by its packet's hash. It is the place in the decoder's output, since a packet need not
/// say when it shows.
std::map<std::string, int> KeyFrameNumbers(const Path& file, const std::vector<ListedPacket>& video) {
  std::map<std::string, int> numbers;
  std::istringstream lines(Ffprobe(file, "-select_streams v:0 -show_entries frame=key_frame"));
  auto packet = video.begin();
  int number = 0;
  for (int isKey; lines >> isKey; ++number) {
    if (!isKey) continue;
    packet = std::find_if(packet, video.end(), [](const ListedPacket& candidate) { return candidate.key; });
    if (packet != video.end()) numbers[packet++->md5] = number;
  }
  return numbers;
}

std::vector<ListedPacket> ReadVideo(MContextBase& source, int stream, size_t count) {
  std::vector<ListedPacket> video;
  for (ComPtr<MPacket> packet; video.size() < count && Succeeded(source.ReadPacket(packet, 0));) {
    if (packet->StreamIndex() == stream) video.push_back(Describe(*packet));
  }
  return video;
}

/// Both ends, a time far behind the last frame, and random frames.
std::vector<int> Targets(int count) {
  std::vector<int> frames{kFrames / 2, 0, 1, 2, kFrames - 1, 0, kFrames + 5000, kFrames - 2, 11, 12, 13};
  std::mt19937 random(8);
  while (std::ssize(frames) < count) frames.push_back(static_cast<int>(random() % kFrames));
  return frames;
}

void CheckSeeks(MContextBase& source, const Path& file, int stream, int targets, int slack) {
  constexpr size_t kRun = 30;
  const std::vector<ListedPacket> listed = PacketsOf(file, stream);
  const std::map<std::string, int> keyFrames = KeyFrameNumbers(file, listed);
  const AVRational timeBase = source.GetFormatContext()->Stream(stream)->time_base;
  const Time firstFrame = std::max<Time>(TimestampTo100ns(listed.front().pts, timeBase), 0);

  for (const int target : Targets(targets)) {
    SCOPED_TRACE("frame " + std::to_string(target));
    ASSERT_EQ(source.Seek(firstFrame + target * kFrame, AVSEEK_FLAG_BACKWARD, true), S_OK);
    std::vector<ListedPacket> run = ReadVideo(source, stream, kRun);
    ASSERT_FALSE(run.empty());
    ASSERT_TRUE(keyFrames.contains(run.front().md5)) << run.front();
    EXPECT_LE(keyFrames.at(run.front().md5), target);
    EXPECT_GE(keyFrames.at(run.front().md5), std::min(target, kFrames) - slack);

    const auto first = std::ranges::find(listed, run.front().md5, &ListedPacket::md5);
    ASSERT_EQ(run.size(), std::min<size_t>(kRun, listed.end() - first));
    for (size_t i = 0; i < run.size(); ++i) {
      // Matroska stores no decoding times, and FFmpeg needs a few packets to work them out.
      if (run[i].dts == kNoTime && run[i].pts != kNoTime) run[i].dts = first[i].dts;
      ASSERT_EQ(run[i], first[i]) << "packet " << i;
    }
  }
}

class ExactSeek : public testing::TestWithParam<SeekCase> {};

TEST_P(ExactSeek, LandsOnAKeyFrameThatShowsInTime) {
  const Path clip = ClipOf(GetParam());
  CheckSeeks(*OpenSource(clip.u16string(), GetParam().options), clip, 0, GetParam().targets, GetParam().slack);
}

const std::string kMpeg2 = "-c:v mpeg2video -bf 2 -sc_threshold 1000000000 -c:a mp2 -g ";
const SeekCase kSeekCases[] = {
    {"OpenGopMp4", "seek.mp4", kOpenGop},
    {"OpenGopMatroska", "seek.mkv", std::string(kOpenGop) + " -c:a mp2", "", 50},
    {"OpenGopTransportStream", "seek.ts", kOpenGop, "", 50, 24},
    {"Flv", "seek.flv", "-c:v libx264 -preset veryfast -g 24 -c:a aac", "", 50},
    {"ReorderedAvi", "seek.avi", "-c:v mpeg4 -g 12 -bf 2 -c:a pcm_s16le", "", 50},
    {"Mxf", "seek.mxf", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le", "", 50},
    {"TransportStream", "seek.ts", kMpeg2 + "12", "", 150, 12},
    {"TransportStreamIndexed", "seek.ts", kMpeg2 + "12", "auto_index=true", 150, 12},
    {"SparseTransportStream", "seek.ts", kMpeg2 + "250", "", 150, 252},
    {"SparseTransportStreamIndexed", "seek.ts", kMpeg2 + "250", "auto_index=true", 150, 252},
    {"ProgramStream", "seek.mpg", kMpeg2 + "12"},
    {"ProgramStreamIndexed", "seek.mpg", kMpeg2 + "12", "auto_index=true"},
    // Pictures that span many container packets, where a seek to a key frame's place often lands within the last slice
    // of the picture before it.
    {"ProgramStreamOfNoiseIndexed", "seek_noise.mpg", kMpeg2 + "12 -b:v 3M -vf noise=alls=6:allf=t", "auto_index=true",
     150, 50, 352, 288},
};
INSTANTIATE_TEST_SUITE_P(, ExactSeek, testing::ValuesIn(kSeekCases), [](const auto& row) { return row.param.label; });

TEST(FFmpegSeek, IsExactInEachVariantOfAPlaylist) {
  const Path clip = ClipOf({.name = "seek.ts", .encoding = kMpeg2 + "50"});
  const ScratchDir folder;
  Ffmpeg("-i " + Quote(clip) + " -map 0 -map 0 -c copy -b:v 200k -f hls -hls_time 4 -hls_playlist_type vod " +
         "-var_stream_map 'v:0,a:0 v:1,a:1' -master_pl_name master.m3u8 " + Quote(folder / "variant%v.m3u8"));
  const HttpServer server(folder.Root());

  for (const int variant : {0, 1}) {
    const auto source = variant == 0 ? OpenSource((folder / "master.m3u8").u16string())
                                     : OpenSource(server.WideUrl("master.m3u8"), "auto_index=true");
    const int otherVideo = 2 - 2 * variant;
    for (const int other : {otherVideo, otherVideo + 1})
      source->GetFormatContext()->Stream(other)->discard = AVDISCARD_ALL;
    CheckSeeks(*source, folder / "master.m3u8", 2 * variant, variant == 0 ? 100 : 30, 200);
    EXPECT_EQ(source->GetFormatContext()->Stream(otherVideo)->discard, AVDISCARD_ALL) << "after opening it again";
  }
}

TEST(FFmpegSeek, IsExactInATransportStreamOverHttp) {
  const Path clip = ClipOf({.name = "seek.ts", .encoding = kMpeg2 + "12"});
  const HttpServer server(clip.parent_path());
  CheckSeeks(*OpenSource(server.WideUrl(clip.filename())), clip, 0, 20, 12);
}

/// The same transport stream with each picture's container packet opened by the last bytes of the picture before it,
/// as a muxer may cut them: the pictures are the same, but none but the first opens the container packet that it
/// begins in. Its other streams stay where they were.
Bytes WithPicturesBeginningWithinTheirPackets(const Bytes& stream) {
  constexpr size_t kPacket = 188;
  constexpr size_t kPayload = kPacket - 4;
  constexpr size_t kMovedBytes = 40;
  const auto pid = [](const uint8_t* packet) { return (packet[1] & 0x1f) << 8 | packet[2]; };
  const auto payload = [](const uint8_t* packet) {
    const size_t start = packet[3] & 0x20 ? 5 + packet[4] : 4;
    return std::span(packet + start, packet + kPacket);
  };
  // Each video container packet, split into its header and the pictures' bytes, from its first transport packet on.
  struct Pes {
    size_t first = 0;
    Bytes header, pictures;
  };
  std::vector<Pes> video;
  int videoPid = -1;
  for (size_t at = 0; at + kPacket <= stream.size(); at += kPacket) {
    const uint8_t* packet = &stream[at];
    const bool starts = packet[1] & 0x40;
    const std::span<const uint8_t> bytes = payload(packet);
    if (videoPid < 0 && starts && bytes.size() > 9 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 &&
        bytes[3] == 0xe0) {
      videoPid = pid(packet);
    }
    if (pid(packet) != videoPid) continue;
    if (starts) {
      const size_t headerSize = 9 + bytes[8];
      video.push_back({at, Bytes(bytes.begin(), bytes.begin() + headerSize), {}});
      video.back().header[4] = video.back().header[5] = 0;  // Of no stated length.
      video.back().pictures.assign(bytes.begin() + headerSize, bytes.end());
    } else if (!video.empty()) {
      video.back().pictures.insert(video.back().pictures.end(), bytes.begin(), bytes.end());
    }
  }
  for (size_t i = video.size(); i-- > 1;) {
    Bytes& before = video[i - 1].pictures;
    const auto tail = before.end() - static_cast<std::ptrdiff_t>(std::min(kMovedBytes, before.size() / 2));
    video[i].pictures.insert(video[i].pictures.begin(), tail, before.end());
    before.erase(tail, before.end());
  }

  Bytes out;
  uint8_t continuity = 0;
  auto next = video.begin();
  for (size_t at = 0; at + kPacket <= stream.size(); at += kPacket) {
    if (pid(&stream[at]) != videoPid) {
      out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                 stream.begin() + static_cast<std::ptrdiff_t>(at + kPacket));
      continue;
    }
    if (next == video.end() || next->first != at) continue;
    Bytes pes = next->header;
    pes.insert(pes.end(), next->pictures.begin(), next->pictures.end());
    ++next;
    for (size_t done = 0; done < pes.size();) {
      const size_t size = std::min(kPayload, pes.size() - done);
      const size_t stuffing = kPayload - size;
      out.insert(out.end(),
                 {0x47, static_cast<uint8_t>((done == 0 ? 0x40 : 0) | videoPid >> 8), static_cast<uint8_t>(videoPid),
                  static_cast<uint8_t>((stuffing ? 0x30 : 0x10) | continuity)});
      continuity = (continuity + 1) & 0x0f;
      if (stuffing > 0) {
        out.push_back(static_cast<uint8_t>(stuffing - 1));
        if (stuffing > 1) {
          out.push_back(0);
          out.insert(out.end(), stuffing - 2, 0xff);
        }
      }
      out.insert(out.end(), pes.begin() + static_cast<std::ptrdiff_t>(done),
                 pes.begin() + static_cast<std::ptrdiff_t>(done + size));
      done += size;
    }
  }
  return out;
}

// A seek to a key frame's own place meets the tail of the picture before it there: the key frames are found by the
// pictures before them instead, and the seeks stay exact.
TEST(FFmpegSeek, IsExactInATransportStreamWhosePicturesBeginWithinItsPackets) {
  const Path clip = ClipOf({.name = "seek.ts", .encoding = kMpeg2 + "12"});
  const ScratchDir folder;
  const Path shifted = folder.Write("shifted.ts", WithPicturesBeginningWithinTheirPackets(ReadBytes(clip)));
  const auto pictures = [](const Path& file) {
    std::vector<std::string> hashes;
    for (const ListedPacket& packet : PacketsOf(file, 0)) hashes.push_back(packet.md5);
    return hashes;
  };
  ASSERT_EQ(pictures(shifted), pictures(clip));
  CheckSeeks(*OpenSource(shifted.u16string()), shifted, 0, 150, 12);
}

TEST(FFmpegSeek, FindsTheDurationWhenItMeetsTheEndWithoutOne) {
  const Path clip = TransportStreamClip();
  const auto source = OpenSource(clip.u16string());
  AVFormatContext& context = *source->GetFormatContext()->Get();
  context.duration = AV_NOPTS_VALUE;
  context.bit_rate = 0;

  ASSERT_EQ(source->Seek(100 * kSecond, AVSEEK_FLAG_BACKWARD, true), S_OK);
  const std::vector<ListedPacket> listed = PacketsOf(clip, 0);
  const auto lastKey =
      std::find_if(listed.rbegin(), listed.rend(), [](const ListedPacket& packet) { return packet.key; });
  EXPECT_EQ(ReadVideo(*source, 0, 1), std::vector{*lastKey});
  EXPECT_NEAR(context.duration, 6e6, 0.3e6);
  EXPECT_NEAR(context.bit_rate, std::filesystem::file_size(clip) * 8 / 6.0, context.bit_rate * 0.1);
}

TEST(FFmpegSeek, PlacesSoundAtTheTargetLessThePreroll) {
  const Path clip =
      MakeClip({.name = "long.mp3", .options = "-b:a 64k", .frames = 1500, .width = 0, .audioChannels = 1});
  const std::vector<ListedPacket> listed = ListWithFfprobe(clip);
  const struct {
    const char* options;
    Time expected;
    Time error;  ///< Without the scan the place is estimated from the bytes.
  } kCases[] = {{"", 50 * kSecond, 0},
                {"audio_only.preroll_msec=500", 49'500 * kMillisecond, 0},
                {"audio_only.preroll_msec=60000", 0, 0},
                {"mp3.fast_open=true", 50 * kSecond, 100 * kMillisecond}};

  for (const auto& [options, expected, error] : kCases) {
    SCOPED_TRACE(options);
    const auto source = OpenSource(clip.u16string(), options);
    ASSERT_EQ(source->Seek(50 * kSecond, AVSEEK_FLAG_BACKWARD, true), S_OK);
    ComPtr<MPacket> packet;
    ASSERT_EQ(source->ReadPacket(packet, 0), S_OK);
    EXPECT_LE(packet->PresentationTime(), expected);
    EXPECT_GE(packet->PresentationTime(), expected - 26 * kMillisecond);

    ASSERT_EQ(source->ReadPacket(packet, 0), S_OK);
    const auto same = std::ranges::find(listed, Describe(*packet).md5, &ListedPacket::md5);
    ASSERT_NE(same, listed.end());
    EXPECT_NEAR(packet->PresentationTime(), TimestampTo100ns(same->pts, packet->Format().timeBase), error + 1);
  }
}

// Sought far beyond FFmpeg's index after a fast open, an MP3 file without a table of contents whose rate swings between
// silence and noise: the packets met there are those of the target, with the times that FFmpeg gives them reading
// from the start. The bytes would have placed them seconds away.
TEST(FFmpegSeek, SoundSoughtFarBeyondTheIndexIsPlacedExactlyInAVariableRate) {
  const Path clip = MakeWithFfmpeg(
      "swinging.mp3", "-f lavfi -i " +
                          Quote("anoisesrc=d=120:c=pink:r=44100:seed=3,volume='lt(mod(t,20),6)':eval=frame") +
                          " -c:a libmp3lame -q:a 0 -write_xing 0");
  const std::vector<ListedPacket> listed = ListWithFfprobe(clip);
  for (const Time target :
       {22 * kSecond, 62 * kSecond, 103 * kSecond}) {  // Where there is noise, whose packets are unlike.
    SCOPED_TRACE(target);
    const auto source = OpenSource(clip.u16string(), "mp3.fast_open=true");
    ComPtr<MPacket> packet;
    // FFmpeg's index then reaches a few seconds in, and ends far before the target.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(source->ReadPacket(packet, 0), S_OK);
    ASSERT_EQ(source->Seek(target, AVSEEK_FLAG_BACKWARD, true), S_OK);
    int compared = 0;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(source->ReadPacket(packet, 0), S_OK);
      const auto same = std::ranges::find(listed, Describe(*packet).md5, &ListedPacket::md5);
      if (same == listed.end()) continue;
      const Time truth = TimestampTo100ns(same->pts, packet->Format().timeBase);
      EXPECT_NEAR(packet->PresentationTime(), truth, 30 * kMillisecond) << "packet " << i;
      EXPECT_NEAR(truth, target, 2 * kSecond) << "far from the target";
      ++compared;
    }
    EXPECT_GE(compared, 4);
  }
}

TEST(FFmpegSeek, AStreamWithoutTimesIsEnteredAtAKeyFrameNearby) {
  const Path clip = MakeClip({.name = "bare.h264", .options = "-g 12", .frames = 100});
  // Served, so that its pictures are not counted at the open, as they are in a local file.
  const HttpServer server(clip.parent_path());
  const auto source = OpenSource(server.WideUrl(clip.filename().string()), "live=false");
  ComPtr<MPacket> packet;
  ASSERT_EQ(source->Seek(50 * kSecond, AVSEEK_FLAG_BACKWARD, true), S_OK);
  EXPECT_EQ(source->ReadPacket(packet, 0), -1) << "nothing tells where its end is";
  for (const Time target : {kSecond / 100, Time{0}}) {
    ASSERT_EQ(source->Seek(target, AVSEEK_FLAG_BACKWARD, true), S_OK);
    ASSERT_EQ(source->ReadPacket(packet, 0), S_OK);
    EXPECT_TRUE(packet->IsKeyFrame());
  }
}

// A local one has its pictures counted at the open, with the places where a decoder can start: a position goes by bytes
// to the last of them before it, whose picture carries its place, rather than reading the stream from its start.
TEST(FFmpegSeek, AStreamWithoutTimesIsEnteredAtTheLastCountedKeyFrameBeforeTheTarget) {
  const struct {
    const char* name;
    std::string options;
  } kStreams[] = {
      {"counted.h264", "-c:v libx264 -g 12 -bf 2 -f h264"},
      {"counted.hevc",
       "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=12:min-keyint=12:bframes=2 "
       "-f hevc"},
  };
  for (const auto& stream : kStreams) {
    SCOPED_TRACE(stream.name);
    const Path clip = MakeClip({.name = stream.name, .options = stream.options, .frames = 100});
    const auto source = OpenSource(clip.u16string());
    for (const int target : {59, 95, 12, 5}) {
      SCOPED_TRACE("frame " + std::to_string(target));
      ASSERT_EQ(source->Seek(target * kFrame + kFrame / 2, AVSEEK_FLAG_BACKWARD, true), S_OK);
      ComPtr<MPacket> packet;
      ASSERT_EQ(source->ReadPacket(packet, 0), S_OK);
      EXPECT_TRUE(packet->IsKeyFrame());
      EXPECT_EQ(packet->PresentationTime(), target / 12 * 12 * kFrame);
    }
  }
}

TEST(FFmpegSeek, OnlyALargeMxfFileIsSparedTheSearch) {
  const ScratchDir folder;
  const Path small = MakeClip({.name = "small.mxf", .options = "-c:v mpeg2video"});
  const Path large = folder.Copy(small);
  std::filesystem::resize_file(large, 101 << 20);
  EXPECT_TRUE(OpenSource(large.u16string())->GetFormatContext()->Get()->iformat->flags & AVFMT_NOGENSEARCH);
  EXPECT_FALSE(OpenSource(small.u16string())->GetFormatContext()->Get()->iformat->flags & AVFMT_NOGENSEARCH);
}

TEST(FFmpegSeek, ABareVideoStreamThatCannotBeSoughtByTimeCountsOnFromTheTarget) {
  const Path clip =
      MakeClip({.name = "bare.m2v", .options = "-b:v 400k -minrate 400k -maxrate 400k -bufsize 200k", .frames = 500});
  InitMediaLibrariesOnce();
  const auto abort = std::make_shared<AbortFlag>();
  CSRWComPtr<AVFormatContextFFM> holder(AVFormatContextFFM::Create(abort));
  const OpenPlan plan = PlanOpen(clip.u16string(), nullptr);
  ASSERT_GE(OpenAndProbe(*holder.Get(), plan), 0);
  static AVInputFormat withoutSearch = *holder.Get()->Get()->iformat;
  withoutSearch.flags |= AVFMT_NOGENSEARCH;
  holder.Get()->Get()->iformat = &withoutSearch;

  DemuxerInput input(holder, *abort, plan);
  ScanDuration(input, false);
  ASSERT_TRUE(input.IsRawVideoMode());
  EXPECT_NEAR(input.Duration(), 20 * kSecond, kSecond);
  for (const Time target : {10 * kSecond, Time{0}}) {
    ASSERT_EQ(input.SeekToTime(target, AVSEEK_FLAG_BYTE), S_OK);
    ComPtr<MPacket> packet;
    for (int i = 0; i < 25; ++i) ASSERT_EQ(input.Read(packet, 0), S_OK);
    EXPECT_NEAR(packet->DecodingTime(), target + kSecond, kSecond / 2);
  }
}

// What a landing at the start is judged by: once the input has been read from its start, its first packet of the lead
// stream; before, where FFmpeg saw that stream start, which tells a landing late by a group.
TEST(FFmpegSeek, TellsALandingAtTheStartFromOneBehindIt) {
  InitMediaLibrariesOnce();
  for (const bool readFirst : {true, false}) {
    SCOPED_TRACE(readFirst ? "read from the start first" : "sought at once");
    const auto abort = std::make_shared<AbortFlag>();
    CSRWComPtr<AVFormatContextFFM> holder(AVFormatContextFFM::Create(abort));
    const OpenPlan plan = PlanOpen(TransportStreamClip().u16string(), nullptr);
    ASSERT_GE(OpenAndProbe(*holder.Get(), plan), 0);
    DemuxerInput input(holder, *abort, plan);
    if (!readFirst) {
      ASSERT_EQ(input.SeekToByte(0), S_OK);
    }
    std::vector<ComPtr<MPacket>> lead;
    for (ComPtr<MPacket> packet; lead.size() < 30 && Succeeded(input.Read(packet, 0));) {
      if (packet->StreamIndex() == input.Lead().index) lead.push_back(packet);
    }
    ASSERT_EQ(lead.size(), 30u);
    const auto second = std::find_if(lead.begin() + 1, lead.end(), [](auto& packet) { return packet->IsKeyFrame(); });
    ASSERT_NE(second, lead.end());
    EXPECT_FALSE(input.LiesPastTheStart(*lead.front()));
    EXPECT_TRUE(input.LiesPastTheStart(**second));
    if (readFirst) {
      EXPECT_TRUE(input.LiesPastTheStart(*lead[1]));
    }
  }
}

}  // namespace
}  // namespace drevo::test
