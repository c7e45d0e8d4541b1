/*
 * Publishes the streams, programs and metadata of real files into property nodes and compares them
 * with what ffprobe prints for the same files. `ExpectAsFfprobe` does this field by field for one
 * stream and serves both the movie and the transport stream test. Values that ffprobe does not
 * print in this form, and the order of nodes and attributes, are checked against literals.
 */
#include "reader/sources/stream_publication.h"

#include "ffmpeg/source_fixtures.h"
#include "media/ffmpeg/dictionary.h"
#include "platform/text/utf.h"
#include "props/props.h"
#include "support/clip.h"
#include "support/command.h"

namespace drevo::test {
namespace {

// An attribute that is absent reads as "N/A", the word ffprobe prints for a value it lacks, so one
// comparison covers both.
std::string Text(const XMLNodePtr& node, const std::string& path) { return ToUtf8(Get(node, ToUtf16(path), u"N/A")); }

/// Compares every field that `ffprobe` prints for the stream with the attribute of the same meaning.
void ExpectAsFfprobe(const XMLNodePtr& node, const Path& file, int stream) {
  // Fields not listed here are published under ffprobe's own name. Mind the shift: `codec` holds
  // the short name, and `codec_name` the long one.
  const std::map<std::string, std::string> kAttributes{{"index", "idx"},
                                                       {"codec_name", "codec"},
                                                       {"codec_long_name", "codec_name"},
                                                       {"sample_fmt", "format"},
                                                       {"sample_aspect_ratio", "pixel_ar"},
                                                       {"display_aspect_ratio", "display_ar"},
                                                       {"TAG:language", "metadata.language"},
                                                       {"TAG:handler_name", "metadata.handler_name"}};
  std::istringstream lines(CommandOutput(
      "ffprobe -v error -of default=nw=1 -select_streams " + std::to_string(stream) +
      " -show_entries stream=index,codec_name,codec_long_name,profile,sample_fmt,sample_rate,channels,width,height,"
      "has_b_frames,sample_aspect_ratio,display_aspect_ratio,r_frame_rate,avg_frame_rate,time_base,start_pts,start_"
      "time,"
      "duration_ts,duration,bit_rate,nb_frames:stream_tags=language,handler_name:program_stream= " +
      Quote(file)));
  int fields = 0;
  // Each line is name=value. Only the first '=' splits it, so a value may contain more of them.
  for (std::string name, value; std::getline(lines, name, '=') && std::getline(lines, value); ++fields) {
    const std::string published = Text(node, kAttributes.contains(name) ? kAttributes.at(name) : name);
    // Values that say nothing must not be published: a start_pts of 0 has to be absent, while any
    // other start is compared.
    if (value == "unknown" || value == "0/0" || (name.starts_with("start_") && std::stod(value) == 0)) {
      EXPECT_EQ(published, "N/A") << name;
    } else if (name == "start_time" || name == "duration") {
      EXPECT_NEAR(std::stod(published), std::stod(value), 0.0005) << name;
    } else {
      EXPECT_EQ(published, value) << name;
    }
  }
  // Without this, a command that printed nothing would pass, as the loop would compare nothing.
  EXPECT_GT(fields, 12);
}

TEST(StreamPublication, DescribesTheStreamsOfAMovie) {
  const Path clip =
      MakeClip({.name = "described.mp4",
                .options = "-c:v libx264 -aspect 16:9 -timecode 10:00:00:00 -metadata:s:a:1 handler_name=Жук😀",
                .audioChannels = 2,
                .audioTracks = 2});
  const auto source = OpenSource(clip.u16string());
  const XMLNodePtr info = CreateNode(u"info");
  // Set before publishing, yet the timecode is expected at index 0 below: it has to go in front of
  // attributes already there.
  Set(info, u"streams", 4);
  // The last argument is the audio track's number, 0 and 1 for streams 1 and 2. The clip has
  // streams 0 to 3, the last being the timecode track, so 4 must add nothing; the repeated 0 must
  // add a second node, "video.1", rather than replace the first.
  for (const int stream : {0, 1, 2, 3, 4, 0}) PublishStreamInfo(*source->GetFormatContext(), stream, info, stream - 1);

  std::vector<std::u16string> names;
  for (const XMLNodePtr& child : info->GetChildren()) names.push_back(child->GetName());
  ASSERT_EQ(names, (std::vector<std::u16string>{u"video.0", u"audio.0", u"audio.1", u"data.0", u"video.1"}));
  // Works because the first three nodes stand in the order of their streams.
  for (const int stream : {0, 1, 2}) ExpectAsFfprobe(info->GetChild(stream), clip, stream);

  EXPECT_EQ(info->GetAttrAt(0), (Attribute{u"start_timecode", u"10:00:00:00"}));
  for (const auto& [path, expected] : {std::pair{"video.0::codec_tag", "avc1"},
                                       {"video.0::codec_frame_rate", "25.0"},
                                       {"video.0::m_audio_track", "N/A"},
                                       {"audio.1::m_audio_track", "1"},
                                       {"audio.1::bits", "-32"},
                                       {"audio.1::metadata.handler_name", "Жук😀"}}) {
    EXPECT_EQ(Text(info, path), expected) << path;
  }
}

TEST(StreamPublication, DescribesPrograms) {
  // Mapping the audio twice gives three streams: video 0, audio 1 and its copy 2. Program 5 takes
  // the first two, and program 9 only the copy.
  const Path clip = MakeWithFfmpeg(
      "programs.ts", "-i " + Quote(TransportStreamClip()) + " -t 1 -map 0 -map 0:a -c copy " +
                         "-program title=One:program_num=5:st=0:st=1 " + "-program title=Radio:program_num=9:st=2");
  const auto source = OpenSource(clip.u16string());
  const XMLNodePtr info = CreateNode(u"info");
  // The indices -1 and 2 lie outside the two programs and must add no node.
  for (const int program : {-1, 0, 1, 2}) PublishProgramsInfo(*source->GetFormatContext(), program, info);

  ASSERT_EQ(info->GetChildCount(), 2);
  std::string published;
  for (const char* program : {"ts_program.0::", "ts_program.1::"}) {
    for (const char* name : {"program_num", "pmt_pid", "pcr_pid", "metadata.service_name"}) {
      published += Text(info, std::string(program) + name) + "\n";
    }
  }
  EXPECT_EQ(published,
            Ffprobe(clip, "-show_entries program=program_num,pmt_pid,pcr_pid:program_tags=service_name") + "\n");
  EXPECT_EQ(info->GetChild(1)->GetAttrAt(0), (Attribute{u"video_tracks", u"0"}));
  EXPECT_EQ(info->GetChild(1)->GetAttrAt(1), (Attribute{u"audio_tracks", u"1"}));
  ExpectAsFfprobe(GetNode(info, u"ts_program.0::video.0"), clip, 0);
  // Nodes are numbered anew within each program, so stream 2 of the file is "audio.0" here.
  ExpectAsFfprobe(GetNode(info, u"ts_program.1::audio.0"), clip, 2);
}

TEST(StreamPublication, MetadataIsNeitherAPathNorTrustedToBeUtf8) {
  Dictionary metadata;
  // "::" separates the parts of a property path, but in a metadata key it must stay part of one
  // attribute's name instead of creating a child node. The byte E9 begins a UTF-8 sequence that
  // never continues, so it becomes U+FFFD.
  metadata.Set("a::b", "caf\xE9");
  const XMLNodePtr node = CreateNode(u"stream");
  PublishMetadata(*metadata.Address(), node);
  EXPECT_EQ(node->GetAttributes(), (std::vector<Attribute>{{u"metadata.a::b", u"caf\uFFFD"}}));
}

}  // namespace
}  // namespace drevo::test
