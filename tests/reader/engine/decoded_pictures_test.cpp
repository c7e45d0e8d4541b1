// What a random request costs the decoders: pictures that stand alone are decoded once each, and only the one asked for
// and the one after it, whatever sound the frame carries and however the container files it; and the sound is decoded
// from a little before the frame, wherever the seek landed.
//
// The test binary is linked with FFmpeg's packet intake and output, its demuxers' seek and read, and our DV engine's
// decoding of a frame wrapped (see CMakeLists.txt), so that every picture that reaches a decoder is counted, on
// whichever thread and in whichever session it goes in, and so is every picture that comes out of FFmpeg's.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "decoders/bitstream/nal_units.h"
#include "decoders/dv/dv_engine.h"
#include "reader/engine/engine_fixture.h"
#include "support/hole_clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

std::atomic<int> picturesDecoded{0};
/// Of those, the pictures that came out: FFmpeg's decoders give none for a packet whose picture they left out.
std::atomic<int> picturesOut{0};
/// Of those, the B pictures.
std::atomic<int> bPicturesOut{0};
/// The stamps of the video packets that went into a decoder, in the order they went in.
std::mutex stampsLock;
std::vector<int64_t> stampsDecoded;
/// In microseconds, as the packets' durations tell.
std::atomic<int64_t> soundDecoded{0};
/// In microseconds; -1 where it has no stamp.
std::atomic<int64_t> lastPictureStamp{-1};
/// Of FFmpeg's demuxers, and where in the file the first packet read after the last of them lies; -1 before one.
std::atomic<int> seeks{0};
std::atomic<int64_t> firstReadAfterSeek{-1};
std::atomic<bool> sought{false};

/// Of H.264 and HEVC: a packet of units that carry no picture, the ends of sequences and the delimiters of access units
/// that a decoder on frame threads is given to drain them or to bring their turn round to the first thread.
bool CarriesNoPicture(const AVCodecContext& context, const AVPacket& packet) {
  const bool hevc = context.codec_id == AV_CODEC_ID_HEVC;
  if (context.codec_id != AV_CODEC_ID_H264 && !hevc) return false;
  const auto carriesNone = [hevc](drevo::ByteSpan unit) {
    if (unit.empty()) return false;
    const int type = hevc ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
    return hevc ? type == 35 || type == 36 : type == 9 || type == 10;
  };
  const std::vector<drevo::ByteSpan> units =
      drevo::NalSplitter().Split({packet.data, static_cast<size_t>(packet.size)});
  return !units.empty() && std::ranges::all_of(units, carriesNone);
}

}  // namespace

#define DV_DECODE_FRAME \
  _ZNK5drevo12CDVDecoderKV11DecodeFrameERKNS_13DVFrameLayoutESt4spanIKhLm18446744073709551615EEPhiiPKSt6atomicIbE
#define WRAPPED(name) WRAPPED_(__wrap_, name)
#define REAL(name) WRAPPED_(__real_, name)
#define WRAPPED_(prefix, name) WRAPPED__(prefix, name)
#define WRAPPED__(prefix, name) prefix##name

extern "C" {

int __real_avcodec_send_packet(AVCodecContext* context, const AVPacket* packet);

int __wrap_avcodec_send_packet(AVCodecContext* context, const AVPacket* packet) {
  if (context && context->codec_type == AVMEDIA_TYPE_VIDEO && packet && packet->size > 0 &&
      !CarriesNoPicture(*context, *packet)) {
    ++picturesDecoded;
    {
      const std::scoped_lock lock(stampsLock);
      stampsDecoded.push_back(packet->pts);
    }
    lastPictureStamp =
        packet->pts == AV_NOPTS_VALUE ? -1 : av_rescale_q(packet->pts, context->pkt_timebase, AVRational{1, 1'000'000});
  }
  if (context && context->codec_type == AVMEDIA_TYPE_AUDIO && packet && packet->size > 0)
    soundDecoded += av_rescale_q(packet->duration, context->pkt_timebase, AVRational{1, 1'000'000});
  return __real_avcodec_send_packet(context, packet);
}

int __real_avcodec_receive_frame(AVCodecContext* context, AVFrame* frame);

int __wrap_avcodec_receive_frame(AVCodecContext* context, AVFrame* frame) {
  const int result = __real_avcodec_receive_frame(context, frame);
  if (result == 0 && context->codec_type == AVMEDIA_TYPE_VIDEO) {
    ++picturesOut;
    if (frame->pict_type == AV_PICTURE_TYPE_B) ++bPicturesOut;
  }
  return result;
}

int __real_av_seek_frame(AVFormatContext* context, int stream, int64_t stamp, int flags);

int __wrap_av_seek_frame(AVFormatContext* context, int stream, int64_t stamp, int flags) {
  ++seeks;
  sought = true;
  return __real_av_seek_frame(context, stream, stamp, flags);
}

int __real_av_read_frame(AVFormatContext* context, AVPacket* packet);

int __wrap_av_read_frame(AVFormatContext* context, AVPacket* packet) {
  const int result = __real_av_read_frame(context, packet);
  if (result >= 0 && sought.exchange(false)) firstReadAfterSeek = packet->pos;
  return result;
}

// CDVDecoderKV::DecodeFrame, a const member function: its object comes first.
void REAL(DV_DECODE_FRAME)(const drevo::CDVDecoderKV* engine, const drevo::DVFrameLayout& layout,
                           std::span<const uint8_t> frame, uint8_t* picture, int32_t pitch, int threads,
                           const std::atomic<bool>* stop);

void WRAPPED(DV_DECODE_FRAME)(const drevo::CDVDecoderKV* engine, const drevo::DVFrameLayout& layout,
                              std::span<const uint8_t> frame, uint8_t* picture, int32_t pitch, int threads,
                              const std::atomic<bool>* stop) {
  ++picturesDecoded;
  REAL(DV_DECODE_FRAME)(engine, layout, frame, picture, pitch, threads, stop);
}

}  // extern "C"

namespace drevo::test {
namespace {

constexpr int kFrames = 50;
/// Far enough apart that none of them is reached by reading on from the one before.
constexpr int kRequests[] = {31, 7, 44, 18, 2, 26, 49, 12, 38, 0, 21};
/// The picture asked for, and the next one, which tells where the first ends when no packet does.
constexpr int kMostPerRequest = 2;

struct Kind {
  const char* label;
  ClipRecipe clip;
  const char16_t* options = u"";
  /// The clip's pictures and sound, each channel, in files of their own as FFmpeg's muxer of OP-Atom writes them,
  /// joined by our own clip list.
  bool asOpAtomSet = false;
};

Path ClipOf(const Kind& kind) {
  const Path clip = MakeClip(kind.clip);
  if (!kind.asOpAtomSet) return clip;
  const OpAtomSet set{.inputs = "-v error -nostdin -i " + Quote(clip.string()), .pictures = "-c:v copy"};
  return MakeWithCommand(set.list, OpAtomSetCommand(set));
}

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.label; }

constexpr ClipRecipe Pal(const char* name, const char* options, int channels) {
  return {.name = name, .options = options, .frames = kFrames, .width = 720, .height = 576, .audioChannels = channels};
}

#define DV_IN_FILE "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le"
#define DNXHD "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -c:a pcm_s16le"

const Kind kKinds[] = {
    {"ProResInMov",
     {.name = "count_prores.mov", .options = "-c:v prores -c:a pcm_s16le", .frames = kFrames, .audioChannels = 2}},
    {"DnxhdInMxf",
     {.name = "count_dnxhd.mxf", .options = DNXHD, .frames = kFrames, .width = 320, .height = 180, .audioChannels = 1}},
    {"DnxhdInMxfThroughFFmpeg",
     {.name = "count_dnxhd.mxf", .options = DNXHD, .frames = kFrames, .width = 320, .height = 180, .audioChannels = 1},
     u"mxf.force_ffmpeg=true"},
    {"RawDv", Pal("count_pal.dv", "", 2)},
    {"RawDvOwnEngine", Pal("count_pal.dv", "", 2), u"decoder.kvdv=true"},
    {"DvInAvi", Pal("count_dv.avi", DV_IN_FILE, 2)},
    {"DvInAviOwnEngine", Pal("count_dv.avi", DV_IN_FILE, 2), u"decoder.kvdv=true"},
    {"DvInMxfOwnEngine", Pal("count_dv.mxf", DV_IN_FILE, 1), u"decoder.kvdv=true"},
    {"DvOpAtomSet", Pal("count_dv.avi", DV_IN_FILE, 2), u"", true},
    {"MjpegInAvi",
     {.name = "count_mjpeg.avi",
      .options = "-c:v mjpeg -pix_fmt yuvj422p -c:a pcm_s16le",
      .frames = kFrames,
      .audioChannels = 2}},
    {"Jpeg2000InMxf",
     {.name = "count_j2k.mxf",
      .options = "-c:v jpeg2000 -pix_fmt yuv422p -c:a pcm_s16le",
      .frames = kFrames,
      .audioChannels = 1}},
};

class DecodedPictures : public testing::TestWithParam<Kind> {};

TEST_P(DecodedPictures, ARandomRequestDecodesItsPictureAndTheNextAtMost) {
  const OpenEngine open(ClipOf(GetParam()), GetParam().options);
  for (const int index : kRequests) {
    const int before = picturesDecoded;
    const Delivery delivery = open.At(index);
    ASSERT_EQ(delivery.result, S_OK) << index;
    EXPECT_EQ(delivery.Number(), index);
    EXPECT_LE(picturesDecoded - before, kMostPerRequest) << "for the frame at " << index;
  }
}

// A frame of DV, raw or in AVI, is one seek: given no stream, FFmpeg's seek goes to the tick of its lead stream nearest
// the time that it is given, and these tick by the frame, so that the time just before a frame, from where the frame's
// sound and its margin begin, would land on the frame itself, too late, and a second seek from further back would read
// three frames more. Each frame comes from one seek, whose first packet lies after the picture two frames back and no
// later than the picture before the frame (the first frame is read from the start), and only the frame's own picture
// is decoded: the one before ends where the frame starts, which at 29.97 lies within a unit of the grid's time.
TEST(DecodedPictures, ARandomFrameOfDvIsReadFromTheFrameBeforeIt) {
  const ClipRecipe clips[] = {
      Pal("count_pal.dv", "", 2),
      {.name = "count_ntsc.dv",
       .options = "-pix_fmt yuv411p",
       .frames = kFrames,
       .width = 720,
       .height = 480,
       .rate = "30000/1001",
       .audioChannels = 2},
      Pal("count_dv.avi", DV_IN_FILE, 2),
  };
  for (const ClipRecipe& clip : clips) {
    const Path made = MakeClip(clip);
    std::vector<int64_t> pictureAt;
    std::istringstream places(Ffprobe(made, "-select_streams v:0 -show_entries packet=pos"));
    for (int64_t place = 0; places >> place;) pictureAt.push_back(place);
    ASSERT_EQ(std::ssize(pictureAt), kFrames) << clip.name;
    const OpenEngine open(made);
    for (const int index : kRequests) {
      SCOPED_TRACE(testing::Message() << clip.name << ", frame " << index);
      seeks = 0;
      firstReadAfterSeek = -1;
      const int before = picturesDecoded;
      const Delivery delivery = open.At(index);
      ASSERT_EQ(delivery.result, S_OK);
      EXPECT_EQ(delivery.Number(), index);
      EXPECT_EQ(picturesDecoded - before, 1);
      EXPECT_EQ(seeks, 1);
      EXPECT_GE(firstReadAfterSeek, 0);
      EXPECT_LE(firstReadAfterSeek, pictureAt[std::max(index - 1, 0)]);
      if (index >= 2) {
        EXPECT_GT(firstReadAfterSeek, pictureAt[index - 2]);
      }
    }
  }
}

/// The frame at `index`, and the stamps of the video packets that went into a decoder for it, in order of their times.
std::pair<Delivery, std::vector<int64_t>> StampsDecodedFor(const OpenEngine& open, int index,
                                                           const FrameHints& hints = {}) {
  {
    const std::scoped_lock lock(stampsLock);
    stampsDecoded.clear();
  }
  Delivery delivery = open.At(index, hints);
  const std::scoped_lock lock(stampsLock);
  std::vector<int64_t> stamps = stampsDecoded;
  std::ranges::sort(stamps);
  return {std::move(delivery), std::move(stamps)};
}

/// A copy of `clip` in `folder` whose picture `number` does not split into units: each byte of its packet is 0xff.
Path WithPictureSpoilt(const ScratchDir& folder, const Path& clip, int number) {
  const Path spoilt = folder.Copy(clip);
  std::istringstream lines(Ffprobe(clip, "-select_streams v -show_entries packet=pts_time,size,pos"));
  double time = 0;
  int64_t size = 0;
  int64_t place = 0;
  while (lines >> time >> size >> place) {
    if (std::lround(time * 25) != number) continue;
    std::fstream bytes(spoilt, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(place);
    bytes << std::string(static_cast<size_t>(size), '\xff');
    return spoilt;
  }
  ADD_FAILURE() << "no picture " << number;
  return spoilt;
}

// A frame in a hole between the stamps of a variable rate shows the picture before the hole, which starts well before
// the frame of the grid, and the frame's sound is that picture's, not the grid frame's. Where pictures stand alone, the
// landing goes back from that picture's start for the sound before it, before anything is decoded: each picture is
// decoded once, and only the one after it beside it. With long groups the sound decoded beside the pictures starts
// from the grid's frame, and once they tell that the frame starts earlier, the sound takes again what it took since the
// seek: the frame sends the packets that it sends without sound, each once. Before, the frame was sought again and its
// pictures decoded again (28 packets for frames 10 to 14 of H.264 in groups of 25, where 14 do; ProRes two to four
// times).
//
// So with a stretch that damage leaves without pictures: a picture of H.264 that does not split into units, which
// may have been a reference picture, takes every picture after it up to the next key picture, and the picture before
// the stretch shows through it, as play gives it. Frame threads end the run of a frame asked for alone once the
// picture after the frame's has gone in; the pictures that damage took neither end it nor come next, so that the run
// gives the picture after the stretch. Before, the run ended on them, with no picture after the one in hand out of it,
// and the frame was decoded again from its key picture (56 packets for frame 84 of H.264 in groups of 25 whose picture
// 81 did not decode, where 28 do); and frame 80, whose next picture the damage took, ended where that one would have
// started, with another frame's sound.
TEST(DecodedPictures, AFrameInAHoleBetweenTheStampsDecodesEachPictureOnce) {
  constexpr int kDamagedFrames = 125;
  constexpr int kSpoilt = 81;
  const auto damaged = [](const std::string& name, const std::string& sound) {
    return ClipRecipe{.name = name,
                      .options = std::string(kHoleClipLongGroups) + " " + sound,
                      .frames = kDamagedFrames,
                      .audioChannels = sound.empty() ? 0 : 2};
  };
  // Frames before, in and after the stretch, each with the picture that play shows there; none follows one that ends
  // where it starts, which would be play's next frame.
  constexpr int kAsPlayed = -1;
  std::vector<std::pair<int, int>> inTheStretch;
  for (const int index : {80, 84, 78, 99, 76, 100, 90, 81, 77}) inTheStretch.emplace_back(index, kAsPlayed);
  const std::vector<std::pair<int, int>> inTheHoles(std::begin(kHoleClipShown), std::end(kHoleClipShown));
  const ScratchDir folder;
  struct Case {
    std::string name;
    Path clip;
    /// The clip without sound, where the frame decodes its group from the key picture.
    std::optional<Path> mute;
    /// Each with the picture that shows there.
    std::vector<std::pair<int, int>> frames;
  };
  // Without noise substitution, whose noise follows what was decoded before, AAC decodes bit for bit after a seek.
  const std::string aac = "-c:a aac -aac_pns 0";
  const Case cases[] = {
      {"count_hole.mkv", MakeClip(HoleClip("count_hole.mkv", "-c:v prores", "-c:a pcm_s16le")), {}, inTheHoles},
      {"count_hole.mp4", MakeClip(HoleClip("count_hole.mp4", kHoleClipLongGroups, aac)),
       MakeClip(HoleClip("count_hole_mute.mp4", kHoleClipLongGroups, "")), inTheHoles},
      {"count_hole_h264.mkv", MakeClip(HoleClip("count_hole_h264.mkv", kHoleClipLongGroups, aac)),
       MakeClip(HoleClip("count_hole_mute.mkv", kHoleClipLongGroups, "")), inTheHoles},
      {"count_damaged.mp4", WithPictureSpoilt(folder, MakeClip(damaged("count_damaged.mp4", aac)), kSpoilt),
       WithPictureSpoilt(folder, MakeClip(damaged("count_damaged_mute.mp4", "")), kSpoilt), inTheStretch},
  };
  for (const auto& [name, clip, mutePath, frames] : cases) {
    // The picture, record and sound of each frame, as play from the start gives them.
    std::map<int, Delivery> played;
    for (const Delivery& frame : OpenEngine(clip).PlayOut()) {
      for (int index = frame.Record().timecode.frameIndex; index * kSecond / 25 < frame.Record().stop; ++index)
        played[index] = frame;
    }
    const OpenEngine open(clip);
    std::optional<OpenEngine> mute;
    if (mutePath) mute.emplace(*mutePath);
    for (const auto& [index, shown] : frames) {
      SCOPED_TRACE(testing::Message() << name << ", frame " << index);
      const Delivery& play = played[index];
      if (shown != kAsPlayed) {
        EXPECT_EQ(play.Number(), shown) << "as played";
      }
      const auto [delivery, stamps] = StampsDecodedFor(open, index);
      ASSERT_EQ(delivery.result, S_OK);
      EXPECT_EQ(delivery.Number(), play.Number());
      EXPECT_EQ(delivery.Record().start, play.Record().start);
      EXPECT_EQ(delivery.Record().stop, play.Record().stop);
      EXPECT_TRUE(AudioOf(*delivery.frame) == AudioOf(*play.frame)) << "not the sound of picture " << play.Number();
      EXPECT_TRUE(std::ranges::adjacent_find(stamps) == stamps.end()) << "a picture decoded twice";
      if (mute) {
        const auto [muteDelivery, muteStamps] = StampsDecodedFor(*mute, index);
        EXPECT_EQ(muteDelivery.Number(), play.Number());
        EXPECT_EQ(stamps.size(), muteStamps.size());
      } else {
        EXPECT_LE(std::ssize(stamps), kMostPerRequest);
      }
    }
  }
}

/// H.264 in groups of 30, with AAC or without sound.
ClipRecipe KeysClip(const std::string& container, bool sound) {
  return {.name = std::string(sound ? "count_keys" : "count_keys_mute") + container,
          .options = sound ? "-c:v libx264 -g 30 -bf 2 -c:a aac" : "-c:v libx264 -g 30 -bf 2",
          .frames = 75,
          .audioChannels = sound ? 2 : 0};
}

// The sound of a long group costs no picture. The seek lands on the key picture before the frame, and the sound filed
// before that picture, which a frame at or just after it needs for its decoder's lead-in, does not come with it: the
// seek reaches back for that sound before anything is decoded, and the pictures before the key picture are passed
// over, so that a frame decodes the packets that it decodes without sound, each once. Before, the frame was sought
// again once its pictures were decoded, and the group before and the pictures from the key picture on went in again
// (39 packets for frame 30, where 5 do); and played backwards, the clip sent 176 packets, where 84 do without sound.
TEST(DecodedPictures, TheSoundOfALongGroupCostsNoPicture) {
  for (const char* container : {".mp4", ".mkv"}) {
    const OpenEngine withSound(MakeClip(KeysClip(container, true)));
    const OpenEngine mute(MakeClip(KeysClip(container, false)));
    for (const int index : {30, 60, 47, 31, 62, 7, 74}) {
      SCOPED_TRACE(testing::Message() << container << ", frame " << index);
      const auto [delivery, stamps] = StampsDecodedFor(withSound, index);
      ASSERT_EQ(delivery.result, S_OK);
      EXPECT_EQ(delivery.Number(), index);
      // Matroska's stamps start where the sound does, before the encoder's delay.
      EXPECT_EQ(stamps.size(), StampsDecodedFor(mute, index).second.size());
      EXPECT_TRUE(std::ranges::adjacent_find(stamps) == stamps.end()) << "a picture decoded twice";
    }
  }
  const auto playedBackwards = [](bool sound) {
    const OpenEngine open(MakeClip(KeysClip(".mp4", sound)));
    const int before = picturesDecoded;
    for (int index = 74; index >= 0; --index) {
      const Delivery delivery = open.At(index, kReverse);
      EXPECT_EQ(delivery.result, S_OK) << index;
      EXPECT_EQ(delivery.Number(), index);
    }
    return picturesDecoded - before;
  };
  EXPECT_LE(playedBackwards(true), playedBackwards(false));
}

/// The video packets that went into a decoder for the frame at `index`, which they must bring.
size_t PacketsFor(const OpenEngine& open, int index, const FrameHints& hints = {}) {
  const auto [delivery, stamps] = StampsDecodedFor(open, index, hints);
  EXPECT_EQ(delivery.result, S_OK) << index;
  EXPECT_EQ(delivery.Number(), index);
  // Packets without a stamp, as some of a program stream's, sort first and cannot be told apart.
  const auto stamped = std::ranges::find_if(stamps, [](int64_t stamp) { return stamp != AV_NOPTS_VALUE; });
  EXPECT_TRUE(std::adjacent_find(stamped, stamps.end()) == stamps.end()) << "a picture decoded twice for " << index;
  return stamps.size();
}

// A host that scrubs asks for each frame alone, and frame threads end the run of a long group with the frame. H.264's
// keep their references, and a frame a few ahead of it, which play that goes on would read on to, is read on to, for
// the pictures after the one before it alone; HEVC's are drained, and lack the references of what follows, so that
// the frame is sought, and costs what it costs after one far away: its own group's pictures up to it and the next.
// Before, it was read on to from a drained decoder, which went back to the key picture of the frame before and decoded
// on as play: in H.264 and HEVC in groups of 30, frame 32 after 27 sent 46 and 47 packets where 7 do, frame 29 after
// 27 46 and 47 where 33 and 34 do.
TEST(DecodedPictures, AFrameJustAheadOfAScrubbedOneCostsNoMoreThanAlone) {
  const ClipRecipe clips[] = {
      KeysClip(".mp4", true),
      {.name = "count_keys_hevc.mkv",
       .options = "-c:v libx265 -x265-params log-level=none:keyint=30:bframes=2 -c:a aac",
       .frames = 75,
       .audioChannels = 2},
  };
  // Within a group, across the start of the next one, and at most as far apart as reading on is taken for.
  const std::pair<int, int> pairs[] = {{27, 29}, {27, 32}, {40, 44}, {12, 17}, {58, 61}};
  for (const ClipRecipe& clip : clips) {
    const OpenEngine open(MakeClip(clip));
    for (const auto& [before, index] : pairs) {
      SCOPED_TRACE(testing::Message() << clip.name << ", frame " << index << " after " << before);
      PacketsFor(open, (index + 37) % 75);
      const size_t alone = PacketsFor(open, index);
      PacketsFor(open, before);
      EXPECT_LE(PacketsFor(open, index), alone);
    }
  }
}

/// The stamps of the video packets that went into a decoder since the last call, in the order they went in.
std::vector<int64_t> TakeStampsDecoded() {
  const std::scoped_lock lock(stampsLock);
  return std::exchange(stampsDecoded, {});
}

/// Whether a packet with a stamp went into a decoder twice.
bool DecodedTwice(std::vector<int64_t> stamps) {
  std::erase(stamps, AV_NOPTS_VALUE);
  std::ranges::sort(stamps);
  return std::ranges::adjacent_find(stamps) != stamps.end();
}

/// Long groups with B pictures, and pictures that stand alone, each with its sound: a jump to a frame inside a group,
/// to one a group ends with, and to one of a group's first few. Each kind's frame threads, or their want, hold pictures
/// back differently.
struct JumpKind {
  const char* label;
  ClipRecipe clip;
};

void PrintTo(const JumpKind& kind, std::ostream* out) { *out << kind.label; }

constexpr int kJumpClipFrames = 100;
/// Nothing is decoded ahead of the host, so that what a request sends is told apart from what play before it sent.
constexpr const char16_t* kNothingAhead = u"forward.cache=0";
constexpr int kJumpsTo[] = {30, 44, 52};
/// Of play on from the frame jumped to.
constexpr int kPlayedOn = 10;

/// A clip of the jumps' length with two channels of sound.
ClipRecipe JumpClip(const char* name, const char* options) {
  return {.name = name, .options = options, .frames = kJumpClipFrames, .audioChannels = 2};
}

const JumpKind kJumpKinds[] = {
    {"H264InMp4", JumpClip("count_jumps.mp4", "-c:v libx264 -g 25 -bf 2 -c:a aac")},
    {"HevcInMp4",
     JumpClip("count_jumps_hevc.mp4",
              "-c:v libx265 -x265-params log-level=none:keyint=25:min-keyint=25:bframes=2:open-gop=0 -c:a aac")},
    {"OpenHevcInMp4",
     JumpClip("count_jumps_open_hevc.mp4",
              "-c:v libx265 -x265-params log-level=none:keyint=25:min-keyint=25:bframes=2:open-gop=1 -c:a aac")},
    {"Mpeg2InMxf", JumpClip("count_jumps.mxf", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le")},
    {"ProResInMov", JumpClip("count_jumps.mov", "-c:v prores -c:a pcm_s16le")},
};

class DecodedForJumps : public testing::TestWithParam<JumpKind> {
 protected:
  /// The packets that went in for a scrub's frame at `index`: the second of two jumps, as a host that scrubs makes
  /// them.
  static std::vector<int64_t> ScrubbedTo(const OpenEngine& open, int index) {
    EXPECT_EQ(open.At(kJumpClipFrames - 15).Number(), kJumpClipFrames - 15);
    TakeStampsDecoded();
    EXPECT_EQ(open.At(index).Number(), index);
    return TakeStampsDecoded();
  }

  /// Plays on from the frame at `index`, the one delivered last; the packets that went in for it since the last take.
  static std::vector<int64_t> PlaysOnFrom(const OpenEngine& open, int index) {
    for (int frame = index + 1; frame <= index + kPlayedOn; ++frame) EXPECT_EQ(open.At(kNext).Number(), frame);
    return TakeStampsDecoded();
  }
};

// A scrub's frame is decoded for itself alone, and play that goes on from it goes on from the pictures that its
// decoding left: H.264's and HEVC's frame threads, whose run ended with the frame, give out what they hold without a
// drain, which would cost them their references. Before, they were drained, and play's next frame went back to the key
// picture and decoded the group again (10 to 24 packets again for the frames below in groups of 25).
TEST_P(DecodedForJumps, PlayAfterAScrubDecodesEachPictureOnce) {
  const OpenEngine open(MakeClip(GetParam().clip), kNothingAhead);
  for (const int index : kJumpsTo) {
    SCOPED_TRACE(testing::Message() << "frame " << index);
    std::vector<int64_t> stamps = ScrubbedTo(open, index);
    const std::vector<int64_t> played = PlaysOnFrom(open, index);
    stamps.insert(stamps.end(), played.begin(), played.end());
    EXPECT_FALSE(DecodedTwice(stamps));
  }
}

// The first jump after play costs what a scrub's does, and play on from it decodes each picture once. Before, the jump
// was taken for play's start, lest play after it decode its group again, and frame threads were kept busy past the
// frame (H.264: 5 packets more than a scrub's, 15 where 10 do for frame 30; HEVC 15 where 9 do).
TEST_P(DecodedForJumps, AJumpAfterPlayCostsWhatAScrubCosts) {
  const Path clip = MakeClip(GetParam().clip);
  for (const int index : kJumpsTo) {
    SCOPED_TRACE(testing::Message() << "frame " << index);
    const size_t scrubbed = ScrubbedTo(OpenEngine(clip, kNothingAhead), index).size();
    const OpenEngine open(clip, kNothingAhead);
    ASSERT_EQ(open.At(0).Number(), 0);
    PlaysOnFrom(open, 0);
    EXPECT_EQ(open.At(index).Number(), index);
    std::vector<int64_t> stamps = TakeStampsDecoded();
    EXPECT_LE(stamps.size(), scrubbed);
    const std::vector<int64_t> played = PlaysOnFrom(open, index);
    stamps.insert(stamps.end(), played.begin(), played.end());
    EXPECT_FALSE(DecodedTwice(stamps));
  }
}

std::string JumpLabelOf(const testing::TestParamInfo<JumpKind>& kind) { return kind.param.label; }

INSTANTIATE_TEST_SUITE_P(EachKind, DecodedForJumps, testing::ValuesIn(kJumpKinds), JumpLabelOf);

// Where the container's index lists the key pictures, a frame some way ahead of play's, past the start of the next
// group, is sought as soon as the first group is being read: the index tells the group's length, which is no longer
// guessed as a second's until two key pictures have been read. So the frame costs what it costs alone, from its own key
// picture. Before, MPEG-2 in groups of 12 was read on to through the key picture: frame 14 after play of frames 0 to 3
// sent 10 packets where 6 do.
TEST(DecodedPictures, AFrameAheadOfPlayPastAKeyPictureCostsWhatItCostsAlone) {
  const auto grouped = [](const char* name, const char* options) {
    return ClipRecipe{.name = name, .options = options, .frames = kFrames, .audioChannels = 2};
  };
  const ClipRecipe clips[] = {
      grouped("count_twelve.mp4", "-c:v libx264 -g 12 -bf 2 -c:a aac"),
      grouped("count_twelve.mkv", "-c:v libx264 -g 12 -bf 2 -c:a aac"),
      grouped("count_twelve_hevc.mp4",
              "-c:v libx265 -x265-params log-level=none:keyint=12:min-keyint=12:bframes=2 "
              "-c:a aac"),
      grouped("count_twelve.mov", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le"),
      grouped("count_twelve_mpeg2.mkv", "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le"),
  };
  const FrameHints direct{.direct = true};
  for (const ClipRecipe& clip : clips) {
    const Path made = MakeClip(clip);
    // From the first group, and from a later one, once play has read two key pictures.
    for (const auto& [played, index] : {std::pair{3, 14}, std::pair{27, 38}}) {
      SCOPED_TRACE(testing::Message() << clip.name << ", frame " << index << " after play to " << played);
      const OpenEngine open(made);
      // A frame of another group first, whose seek brings Matroska's cues from the end of the file.
      ASSERT_EQ(open.At(kFrames - 5).Number(), kFrames - 5);
      for (int frame = 0; frame <= played; ++frame) ASSERT_EQ(open.At(frame, direct).Number(), frame);
      const size_t ahead = PacketsFor(open, index, direct);
      EXPECT_LE(ahead, PacketsFor(OpenEngine(made), index, direct));
    }
  }
}

// A program stream's index lists where FFmpeg's reads and seeks found stamps, every picture's flagged as a key picture,
// and tells nothing of its groups: a frame a few ahead of play is still read on to, for less than its seek costs.
TEST(DecodedPictures, AFrameJustAheadOfPlayInAProgramStreamIsReadOnTo) {
  const Path made = MakeClip({.name = "count_twelve.mpg",
                              .options = "-c:v mpeg2video -g 12 -bf 2 -c:a mp2",
                              .frames = kFrames,
                              .audioChannels = 2});
  const FrameHints direct{.direct = true};
  const OpenEngine open(made);
  ASSERT_EQ(open.At(kFrames - 5).Number(), kFrames - 5);
  for (int frame = 0; frame <= 3; ++frame) ASSERT_EQ(open.At(frame, direct).Number(), frame);
  EXPECT_LT(PacketsFor(open, 6, direct), PacketsFor(OpenEngine(made), 6, direct));
}

// Played backwards, the clip is decoded in steps of about ten pictures, each picture once: the picture after a step's
// last, which tells where the step ends, is told from its packet, with frame threads too once they have given out the
// step's last picture. Neither the sound beside a step's first picture nor the threads of the decoder cost a step's
// pictures again, nor do the jobs on the pool (our DV engine, the JPEG family's sub-decoders), which hand out the
// pictures under way once the packet of a step's last has gone in. Before, they took more packets while the oldest was
// still being decoded, and on a loaded machine decoded pictures past a step's end that the next step decoded again:
// 50 to 64 pictures for the 50 frames of DV, 57 of MJPEG and 55 of JPEG 2000, run 14 at a time on 7 processors.
TEST_P(DecodedPictures, ReversePlayDecodesEachPictureOnce) {
  constexpr int kMostPictures = kFrames + 2;
  const OpenEngine open(ClipOf(GetParam()), GetParam().options);
  const int before = picturesDecoded;
  for (int index = kFrames - 1; index >= 0; --index) {
    const Delivery delivery = open.At(index, kReverse);
    ASSERT_EQ(delivery.result, S_OK) << index;
    ASSERT_EQ(delivery.Number(), index);
  }
  EXPECT_LE(picturesDecoded - before, kMostPictures);
}

std::string LabelOf(const testing::TestParamInfo<Kind>& kind) { return kind.param.label; }

INSTANTIATE_TEST_SUITE_P(EachKind, DecodedPictures, testing::ValuesIn(kKinds), LabelOf);

// With long groups the seek lands on the key frame, up to a group before the frame, and the sound filed from there on
// comes with it. Only the sound from the decoder's lead-in before the frame on is decoded: the frame's 40 ms, a lead-in
// of 100 ms and 50 ms more to settle on for AAC, and a block or two on either side; MP2's lead-in is its synthesis
// filter's history alone, 10 ms, which needs nothing more, so that three blocks of 24 ms do where five did.
TEST(DecodedSound, ARandomFrameOfALongGroupDecodesOnlyTheSoundItNeeds) {
  struct Case {
    ClipRecipe clip;
    int64_t mostMicroseconds;
  };
  const Case cases[] = {
      {{.name = "count_groups.mpg",
        .options = "-c:v mpeg2video -g 25 -bf 2 -c:a mp2 -f vob",
        .frames = 75,
        .audioChannels = 2},
       100'000},
      {{.name = "count_groups.mp4", .options = "-c:v libx264 -g 25 -bf 2 -c:a aac", .frames = 75, .audioChannels = 2},
       300'000},
  };
  for (const auto& [clip, mostMicroseconds] : cases) {
    const OpenEngine open(MakeClip(clip));
    for (const int index : {22, 47, 71, 20}) {
      SCOPED_TRACE(testing::Message() << clip.name << ", frame " << index);
      const int64_t before = soundDecoded;
      const Delivery delivery = open.At(index);
      ASSERT_EQ(delivery.result, S_OK);
      EXPECT_EQ(delivery.Number(), index);
      EXPECT_LE(soundDecoded - before, mostMicroseconds);
    }
  }
}

// Play at a step, as the file object asks for it: each frame by its place, with "direct", and beyond the end a count
// of frames on, which gives the last frame. Decoding on through a group, and backwards through runs decoded from their
// key pictures, costs no more pictures than play of every frame of the same stretch; a seek for each frame would decode
// from its key picture again, and the last frame, asked for twice, would have its group decoded twice. Forwards, the
// pictures that no step shows and nothing refers to are left out, so that fewer come out of the decoder.
TEST(DecodedPictures, PlayAtAStepDecodesNoMoreThanPlayOfEveryFrame) {
  constexpr int kLong = 100;
  const ClipRecipe clip = {
      .name = "count_steps.mp4", .options = "-c:v libx264 -g 50 -bf 3 -c:a aac", .frames = kLong, .audioChannels = 2};
  struct Pictures {
    int in = 0;
    int out = 0;
  };
  const auto picturesFor = [&](int step, bool reverse) {
    const Path made = MakeClip(clip);
    // The open decodes ahead of its first frame.
    const Pictures before{picturesDecoded, picturesOut};
    const OpenEngine open(made);
    const FrameHints hints{.reverse = reverse, .direct = step > 1};
    int index = reverse ? kLong - 1 : 0;
    for (; index >= 0 && index < kLong; index += reverse ? -step : step) {
      const Delivery delivery = open.At(index, hints);
      EXPECT_EQ(delivery.result, S_OK) << index;
      EXPECT_EQ(delivery.Number(), index);
    }
    if (!reverse && step > 1) {
      EXPECT_EQ(open.At(index, hints).result, kErrEndOfStream);
      const Delivery last = open.At(-step, hints);
      EXPECT_EQ(last.Number(), kLong - 1);
      EXPECT_TRUE(last.IsLast());
    }
    return Pictures{picturesDecoded - before.in, picturesOut - before.out};
  };
  const Pictures forwards = picturesFor(1, false);
  const Pictures backwards = picturesFor(1, true);
  for (const int step : {3, 5, 8}) {
    const Pictures stepped = picturesFor(step, false);
    EXPECT_LE(stepped.in, forwards.in) << "forwards at " << step;
    EXPECT_LT(stepped.out, forwards.out) << "forwards at " << step;
    EXPECT_LE(picturesFor(step, true).in, backwards.in) << "backwards at " << step;
  }
}

// A host cues the start while stopped, plays from there at a step, and cues the start again: each cue is play's start,
// not a scrub, so that its frames are decoded ahead for play to go on from, and each run of steps sends every packet of
// the stretch into the decoder once, as play of every frame does. Taken for a scrub, the second cue decoded only its
// own frames and drained the decoder, and the step after it sought back to the key picture and decoded them again.
TEST(DecodedPictures, PlayAtAStepFromACueDecodesEachPictureOnce) {
  constexpr int kLong = 100;
  constexpr int kStep = 5;
  const ClipRecipe clip = {
      .name = "count_cued_steps.mp4", .options = "-c:v libx264 -g 50 -bf 0 -c:a aac", .frames = kLong};
  const OpenEngine open(MakeClip(clip));
  const FrameHints stepping{.direct = true};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int before = picturesDecoded;
    ASSERT_EQ(open.At(0).Number(), 0);
    for (int index = 0; index < kLong; index += kStep) {
      const Delivery delivery = open.At(index, stepping);
      ASSERT_EQ(delivery.result, S_OK) << index;
      ASSERT_EQ(delivery.Number(), index);
    }
    EXPECT_LE(picturesDecoded - before, kLong);
  }
}

// A B picture of MPEG-2 shows as it is decoded, before the reference picture that the decoder holds back, so what comes
// after it is known without decoding on: the next B picture, or that reference. Asked for alone, it is the last
// picture that goes in.
TEST(DecodedPictures, ABPictureOfMpeg2AskedForAloneIsTheLastToBeDecoded) {
  constexpr Time kFrame = kSecond / 25;
  const ClipRecipe clip = {
      .name = "count_groups.mxf", .options = "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le", .frames = kFrames};
  for (const char16_t* options : {u"", u"mxf.force_ffmpeg=true"}) {
    const OpenEngine open(MakeClip(clip), options);
    // In groups of IBBPBBPBBPBB in the order they show.
    for (const int index : {31, 7, 44, 19, 2, 26, 49, 10}) {
      SCOPED_TRACE(testing::Message() << (*options ? "through FFmpeg" : "own reader") << ", frame " << index);
      const Delivery delivery = open.At(index);
      ASSERT_EQ(delivery.result, S_OK);
      EXPECT_EQ(delivery.Number(), index);
      EXPECT_EQ(lastPictureStamp, index * kFrame / 10);
    }
  }
}

// On the way to a frame of a long group, the B pictures that show before it are left out, the one just before it too:
// the packet after that one starts by the frame, which tells that it is over before any later picture is decoded. So a
// B picture comes out only where it is the one asked for. The pictures are large enough for each to start a packet of
// the program stream, which then carries its stamps.
TEST(DecodedPictures, ARandomFrameOfMpeg2DecodesNoBPictureButItsOwn) {
  const ClipRecipe clip = Pal("count_groups_pal.mpg", "-c:v mpeg2video -g 12 -bf 2 -b:v 8M -c:a mp2 -f vob", 2);
  const OpenEngine open(MakeClip(clip));
  int bPictures = 0;
  for (const int index : kRequests) {
    const int before = bPicturesOut;
    const Delivery delivery = open.At(index);
    ASSERT_EQ(delivery.result, S_OK) << index;
    EXPECT_EQ(delivery.Number(), index);
    EXPECT_LE(bPicturesOut - before, 1) << "for the frame at " << index;
    bPictures += bPicturesOut - before;
  }
  // Two frames of three are B pictures.
  EXPECT_GE(bPictures, 4);
}

}  // namespace
}  // namespace drevo::test
