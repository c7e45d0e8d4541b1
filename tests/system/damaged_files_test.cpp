// Local files that are damaged mid-way or cut short. The reader reads on past damage, answers what lies beyond the
// data as beyond the end, and never gives a picture for another frame's: a frame that it delivers is the frame that its
// record says, or its picture is too damaged to pass for any.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "support/clip.h"
#include "support/command.h"
#include "support/failing_reads.h"
#include "system/host.h"

namespace drevo::test {
namespace {

constexpr int kFrames = 250;
constexpr Time kFrameDuration = kSecond / 25;
/// The most pictures that damage may take from a group.
constexpr int kLongestHole = 12;
/// In H.264, a reference picture that it hits takes every picture from those that show before it up to the next key
/// frame, as all of them refer to it: a group of these clips and two more.
constexpr int kLongestH264Hole = 27;

/// What the older mode pushes of a clip of `kFrames` pictures, played forwards from its start or backwards from its
/// end.
std::vector<Delivery> PushedByTheOlderMode(const Path& clip, const std::string& options, double rate) {
  Host player;
  if (player.OpenPlayer(clip, "stravex=false " + options) != S_OK) {
    ADD_FAILURE() << "the older mode does not open " << clip;
    return {};
  }
  player.player->SetRate(rate);
  if (rate < 0) player.player->SetPosition(kFrames * 0.04, 0);
  if (player.player->Play() != S_OK) {
    ADD_FAILURE() << "the older mode does not play " << clip;
    return {};
  }
  return player.receiver.TakeToEnd();
}

/// A transport stream cut on one of its packets, inside a picture, leaves no trace of the cut but the picture's
/// missing end: FFmpeg gives out what the file holds of it. The pictures decode on several threads, and read once
/// the fault might not show.
constexpr int kRoundsOnAPacket = 4;

enum class Defect { kDamaged, kCut, kCutOnPacket };

struct DamagedClip {
  std::string name;
  std::string options;
  Defect defect;
  std::string readerOptions;
  int width = 160;
  int height = 120;
  /// Where a cut falls, as a share of the file's length.
  double cutAt = 0.5;
};

std::string NameOf(Defect defect) {
  switch (defect) {
    case Defect::kDamaged: return "damaged";
    case Defect::kCut: return "cut";
    case Defect::kCutOnPacket: return "cut_on_a_packet";
  }
  return {};
}

void PrintTo(const DamagedClip& clip, std::ostream* out) {
  *out << clip.name << " " << NameOf(clip.defect) << " " << clip.readerOptions;
}

const std::string kH264 = "-c:v libx264 -preset ultrafast -g 25 -bf 2 ";
const std::string kMpeg2 = "-c:v mpeg2video -g 12 -bf 2 -b:v 2M ";
const std::string kMpeg4 = "-c:v mpeg4 -g 12 -bf 2 -q:v 3 ";

/// The video packets' places in the file, in the order they are stored.
std::vector<uint64_t> PacketPositions(const Path& file) {
  std::vector<uint64_t> positions;
  std::istringstream lines(Ffprobe(file, "-select_streams v -show_entries packet=pos"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) positions.push_back(std::stoull(line));
  }
  return positions;
}

struct ProbedPacket {
  uint64_t position = 0;
  uint64_t size = 0;
  int64_t stamp = 0;
  bool isKey = false;
};

/// The video packets in the order they are stored.
std::vector<ProbedPacket> VideoPackets(const Path& file) {
  std::vector<ProbedPacket> packets;
  std::istringstream lines(Ffprobe(file, "-select_streams v -show_entries packet=pts,size,pos,flags"));
  ProbedPacket packet;
  std::string flags;
  while (lines >> packet.stamp >> packet.size >> packet.position >> flags) {
    packet.isKey = flags.starts_with('K');
    packets.push_back(packet);
  }
  return packets;
}

/// Cuts a transport stream after the fourth of the transport packets of a key frame past its middle, and gives that
/// frame's number.
int CutOnAPacket(const Path& file) {
  constexpr uint64_t kTransportPacket = 188;
  const std::vector<ProbedPacket> packets = VideoPackets(file);
  const int64_t first = std::ranges::min(packets, {}, &ProbedPacket::stamp).stamp;
  const auto key = std::find_if(packets.begin() + static_cast<ptrdiff_t>(packets.size() / 2), packets.end(),
                                [&](const ProbedPacket& packet) { return packet.isKey && packet.size > 4 * 184; });
  if (key == packets.end() || key->position % kTransportPacket != 0) return -1;
  std::filesystem::resize_file(file, key->position + 4 * kTransportPacket);
  constexpr int64_t kTicksPerFrame = 90'000 / 25;
  return static_cast<int>((key->stamp - first) / kTicksPerFrame);
}

/// Overwrites 200 bytes where each of three pictures begins, so that both the container's framing and the picture's
/// data are hit; or cuts the file at `cutAt` of its length and a little on, where no container's unit ends.
void Spoil(const Path& file, Defect defect, double cutAt) {
  const uint64_t size = std::filesystem::file_size(file);
  if (defect == Defect::kCut) {
    std::filesystem::resize_file(file, static_cast<uint64_t>(size * cutAt) + 101);
    return;
  }
  const std::vector<uint64_t> positions = PacketPositions(file);
  std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
  for (const double share : {0.3, 0.5, 0.7}) {
    std::mt19937 random(1);
    const auto at = positions.empty() ? static_cast<uint64_t>(size * share) : positions[positions.size() * share];
    bytes.seekp(static_cast<std::streamoff>(std::max<uint64_t>(at, 16) - 16));
    for (int i = 0; i < 200; ++i) bytes.put(static_cast<char>(random()));
  }
}

/// Its picture, its number and its start agree; or its picture shows no number, which no other frame's would.
bool IsNoOtherFrame(const Delivery& frame) {
  const FrameTimeRecord record = frame.Record();
  const int number = frame.Number();
  return number == kNoFrameNumber ||
         (number == record.timecode.frameIndex && record.start == record.timecode.frameIndex * kFrameDuration);
}

class DamagedFile : public testing::TestWithParam<DamagedClip> {
 protected:
  void SetUp() override {
    const DamagedClip& kind = GetParam();
    clip = folder.Copy(MakeClip({.name = kind.name,
                                 .options = kind.options,
                                 .frames = kFrames,
                                 .width = kind.width,
                                 .height = kind.height,
                                 .audioChannels = 2}));
    const int cut = kind.defect == Defect::kCutOnPacket ? CutOnAPacket(clip) : -1;
    if (kind.defect == Defect::kCutOnPacket) {
      ASSERT_GE(cut, 0) << "no key frame to cut";
    } else {
      Spoil(clip, kind.defect, kind.cutAt);
    }
    // What FFmpeg makes of the spoilt file, read from its start: the pictures that can be had, bar the one that the
    // cut leaves half, whose number may well show.
    std::vector<int> numbers = FrameNumbersOf(clip);
    std::erase(numbers, kNoFrameNumber);
    std::erase(numbers, cut);
    ASSERT_GE(numbers.size(), 2u);
    // An MPEG-2 picture tells its place in its group, and an MPEG-4 one its time. Of other kinds, a picture that shows
    // after some that were cut off has no slot that anything tells, and the one before is the last.
    const bool tellsOrder = kind.options.find("mpeg2video") != std::string::npos || kind.options.starts_with(kMpeg4);
    if (kind.defect == Defect::kCut && !tellsOrder && numbers.back() != numbers[numbers.size() - 2] + 1) {
      numbers.pop_back();
    }
    readable.insert(numbers.begin(), numbers.end());
    ASSERT_EQ(host.OpenReader(clip, kind.readerOptions), S_OK);
  }

  void ReadToTheEnd();
  void AnswerAtRandom(unsigned seed);

  ScratchDir folder;
  Path clip;
  std::set<int> readable;
  Host host;
};

// Forwards, the reader reads on past the damage to the last picture there is, and stops there.
TEST_P(DamagedFile, ReadsOnToTheLastPictureThereIs) {
  const int rounds = GetParam().defect == Defect::kCutOnPacket ? kRoundsOnAPacket : 1;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      ASSERT_EQ(host.OpenReader(clip, GetParam().readerOptions), S_OK);
    }
    ReadToTheEnd();
    if (HasFatalFailure()) return;
  }
}

// At random, each frame is its own or a damaged one, and beyond the last picture there is lies the end.
TEST_P(DamagedFile, AnswersEachIndexWithItsOwnPictureOrAsBeyondTheEnd) {
  const int rounds = GetParam().defect == Defect::kCutOnPacket ? kRoundsOnAPacket : 1;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      ASSERT_EQ(host.OpenReader(clip, GetParam().readerOptions), S_OK);
    }
    AnswerAtRandom(static_cast<unsigned>(round + 2));
    if (HasFatalFailure()) return;
  }
}

void DamagedFile::ReadToTheEnd() {
  const int last = *readable.rbegin();
  std::set<int> delivered;
  Delivery frame;
  for (int request = 0; request < 2 * kFrames; ++request) {
    frame = host.Next();
    ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result << " after " << std::dec << delivered.size();
    ASSERT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as " << frame.Record().timecode.frameIndex;
    delivered.insert(frame.Number());
    if (frame.result == S_FALSE) break;
  }
  EXPECT_EQ(frame.result, S_FALSE);
  EXPECT_TRUE(frame.Record().flags & kFrameLast);
  EXPECT_EQ(frame.Number(), last);
  // The pictures that FFmpeg gets from the file, bar two at each of the three damaged places: a picture that FFmpeg
  // made up in part may still show its number, and so may one that follows a packet that the demuxer marks damaged.
  // In H.264, where a damaged picture is a reference one, the pictures that refer to it up to the next key frame are
  // made up in part too.
  std::vector<int> missing;
  std::ranges::set_difference(readable, delivered, std::back_inserter(missing));
  const size_t mostMissing = GetParam().options.starts_with(kH264) ? 3 * kLongestH264Hole : 6;
  EXPECT_LE(missing.size(), mostMissing) << testing::PrintToString(missing);
}

void DamagedFile::AnswerAtRandom(unsigned seed) {
  const int last = *readable.rbegin();
  std::vector<int> order(kFrames + 20);
  std::iota(order.begin(), order.end(), 0);
  std::ranges::shuffle(order, std::mt19937(seed));
  order.resize(60);
  order.push_back(kFrames - 1);
  order.push_back(last + 1);
  for (const int index : order) {
    const Delivery frame = host.AtIndex(index);
    if (index > last) {
      EXPECT_EQ(frame.result, S_FALSE) << index;
      EXPECT_EQ(frame.Number(), last) << index;
      EXPECT_EQ(host.AtIndex(index, "direct=true").result, kErrEndOfStream) << index;
      continue;
    }
    ASSERT_EQ(frame.result, S_OK) << index;
    EXPECT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as " << frame.Record().timecode.frameIndex;
    // A picture that FFmpeg gets may yet be lost to a decode that starts at another key frame: then the one before
    // shows in its place, and says so.
    const int shown = frame.Record().timecode.frameIndex;
    const int longest = GetParam().options.starts_with(kH264) ? kLongestH264Hole : kLongestHole;
    if (readable.contains(index)) {
      EXPECT_TRUE(frame.Number() == index || (frame.Number() == shown && index - shown <= longest))
          << "picture " << frame.Number() << " at " << index;
    }
  }
}

const DamagedClip kinds[] = {
    {"clip.mxf", kMpeg2, Defect::kDamaged},
    {"clip.mxf", kMpeg2, Defect::kDamaged, "mxf.force_ffmpeg=true"},
    {"clip.ts", kH264 + "-c:a aac", Defect::kDamaged},
    {"clip.ts", kH264 + "-c:a aac", Defect::kCut},
    {"clip.ts", kH264 + "-c:a aac", Defect::kCutOnPacket},
    {"clip.mp4", kH264 + "-c:a aac -movflags faststart", Defect::kDamaged},
    {"clip.mp4", kH264 + "-c:a aac -movflags faststart", Defect::kCut},
    {"clip.mov", kH264 + "-c:a pcm_s16le -movflags faststart", Defect::kDamaged},
    {"clip.mov", kH264 + "-c:a pcm_s16le -movflags faststart", Defect::kCut},
    {"clip.mkv", kH264 + "-c:a aac", Defect::kCut},
    {"clip.mkv", kH264 + "-c:a aac", Defect::kDamaged},
    {"clip.mxf", kMpeg2, Defect::kCut},
    {"clip.mxf", kMpeg2, Defect::kCut, "mxf.force_ffmpeg=true"},
    // So near the start that the cut leaves a group's first reference pictures without their B pictures.
    {"clip.mxf", kMpeg2, Defect::kCut, "", 160, 120, 0.01},
    {"clip.mxf", kMpeg2, Defect::kCut, "mxf.force_ffmpeg=true", 160, 120, 0.01},
    {"clip.mxf", kMpeg2, Defect::kCut, "", 160, 120, 0.99},
    {"clip.mxf", kMpeg2, Defect::kCut, "mxf.force_ffmpeg=true", 160, 120, 0.99},
    {"clip.mpg", kMpeg2 + "-c:a mp2", Defect::kCut, "", 160, 120, 0.03},
    {"clip.avi", kMpeg4 + "-c:a pcm_s16le", Defect::kDamaged},
    {"clip.avi", kMpeg4 + "-c:a pcm_s16le", Defect::kCut},
    {"clip.mpg", kMpeg2 + "-c:a mp2", Defect::kDamaged},
    {"clip.mpg", kMpeg2 + "-c:a mp2", Defect::kCut},
    {"clip.dv", "", Defect::kDamaged, "", 720, 576},
    {"clip.dv", "", Defect::kCut, "", 720, 576},
    {"clip.mxf", kH264 + "-c:a pcm_s16le -ar 48000", Defect::kCut},
    {"clip.mxf", kH264 + "-c:a pcm_s16le -ar 48000", Defect::kCut, "mxf.force_ffmpeg=true"},
};

INSTANTIATE_TEST_SUITE_P(EachKind, DamagedFile, testing::ValuesIn(kinds), [](const auto& param) {
  const DamagedClip& clip = param.param;
  std::string name = clip.name.substr(5) + "_" + NameOf(clip.defect);
  if (clip.name == "clip.mxf" && clip.options.starts_with(kH264)) name += "_of_h264";
  if (clip.cutAt != 0.5) name += "_at_" + std::to_string(static_cast<int>(clip.cutAt * 1000)) + "_permille";
  if (!clip.readerOptions.empty()) name += "_by_ffmpeg";
  return name;
});

/// A copy of the clip of `kind` in `folder`, to be damaged there.
Path CopyInto(const ScratchDir& folder, const DamagedClip& kind) {
  return folder.Copy(MakeClip({.name = kind.name,
                               .options = kind.options,
                               .frames = kFrames,
                               .width = kind.width,
                               .height = kind.height,
                               .audioChannels = 2}));
}

/// How a stretch of a file is lost: to zeros, as a disk that lost it or the hole of a sparse file gives, or to reads
/// that fail, as a failing disk or a network mount gives.
enum class Loss { kZeros, kFailingReads };

/// Loses the bytes from 30% to 60% of the file: the reader passes over them to the last picture, every frame is its own
/// or none's, and the pictures well away from the stretch are all there, forwards, backwards and at random; and every
/// picture that the older mode plays either way has its own start.
void ReadAroundALostStretch(const DamagedClip& kind, Loss loss) {
  // Before the stretch, and after it by more than a group.
  std::set<int> whole;
  for (int number = 0; number < kFrames; ++number) {
    if (number < kFrames / 4 || number >= kFrames * 7 / 10) whole.insert(number);
  }
  const ScratchDir folder;
  const Path clip = CopyInto(folder, kind);
  const uint64_t size = std::filesystem::file_size(clip);
  std::optional<FailingReads> failing;
  if (loss == Loss::kZeros) {
    std::fstream bytes(clip, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(static_cast<std::streamoff>(size * 3 / 10));
    bytes << std::string(size * 3 / 10, '\0');
  } else {
    failing.emplace(clip, size * 3 / 10, size * 6 / 10);
  }
  const uint64_t failuresBefore = FailingReads::Failures();
  Host host;
  ASSERT_EQ(host.OpenReader(clip, kind.readerOptions), S_OK);
  std::set<int> delivered;
  Delivery frame;
  for (int request = 0; request < 2 * kFrames && frame.result != S_FALSE; ++request) {
    frame = host.Next();
    ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result << " after " << std::dec << delivered.size();
    ASSERT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as " << frame.Record().timecode.frameIndex;
    delivered.insert(frame.Number());
  }
  EXPECT_EQ(frame.Number(), kFrames - 1);
  std::vector<int> missing;
  std::ranges::set_difference(whole, delivered, std::back_inserter(missing));
  EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);
  if (failing) {
    EXPECT_GT(FailingReads::Failures(), failuresBefore) << "no read failed";
  }

  // Backwards from the end, then at random.
  std::vector<int> order(kFrames);
  std::iota(order.rbegin(), order.rend(), 0);
  std::vector<int> shuffled = order;
  std::ranges::shuffle(shuffled, std::mt19937(6));
  order.insert(order.end(), shuffled.begin(), shuffled.begin() + 40);
  for (const int index : order) {
    frame = host.AtIndex(index);
    ASSERT_EQ(frame.result, S_OK) << index;
    EXPECT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as " << frame.Record().timecode.frameIndex;
    if (whole.contains(index)) {
      EXPECT_EQ(frame.Number(), index);
    }
  }
  for (const double rate : {1.0, -1.0}) {
    for (const Delivery& each : PushedByTheOlderMode(clip, kind.readerOptions, rate)) {
      // The older mode's records tell a picture by its start alone.
      EXPECT_TRUE(each.Number() == kNoFrameNumber || each.Record().start == each.Number() * kFrameDuration)
          << "the older mode at the rate " << rate << ", picture " << each.Number() << " at " << each.Record().start;
    }
  }
}

struct LostStretch {
  DamagedClip kind;
  Loss loss;
};

void PrintTo(const LostStretch& stretch, std::ostream* out) { PrintTo(stretch.kind, out); }

class LostStretchOf : public testing::TestWithParam<LostStretch> {};

TEST_P(LostStretchOf, IsPassedOverAndThePicturesAroundItAreTheirOwn) {
  ReadAroundALostStretch(GetParam().kind, GetParam().loss);
}

std::vector<LostStretch> Lost(Loss loss, std::initializer_list<DamagedClip> kinds) {
  std::vector<LostStretch> stretches;
  for (const DamagedClip& kind : kinds) stretches.push_back({kind, loss});
  return stretches;
}

std::string NameOfKind(const testing::TestParamInfo<LostStretch>& param) {
  const DamagedClip& kind = param.param.kind;
  return kind.name.substr(5) + (kind.options.find("-threads 1 ") != std::string::npos ? "_on_one_thread" : "") +
         (kind.readerOptions.empty() ? "" : "_by_ffmpeg");
}

// Next to the zeros, FFmpeg's H.264 decoder makes up pictures from others, and on several threads does not say so. A
// program stream encoded on one thread stores the reference picture that begins a group just before the zeros, without
// a stamp of its own, and its B pictures behind it.
INSTANTIATE_TEST_SUITE_P(
    Zeroed, LostStretchOf,
    testing::ValuesIn(Lost(Loss::kZeros,
                           {
                               {"clip.mxf", kMpeg2, Defect::kDamaged},
                               {"clip.mxf", kMpeg2, Defect::kDamaged, "mxf.force_ffmpeg=true"},
                               {"clip.avi", kMpeg4 + "-c:a pcm_s16le", Defect::kDamaged},
                               {"clip.mpg", kMpeg2 + "-c:a mp2", Defect::kDamaged},
                               {"clip.mpg", kMpeg2 + "-threads 1 -c:a mp2", Defect::kDamaged},
                               {"clip.dv", "", Defect::kDamaged, "", 720, 576},
                               {"clip.ts", kH264 + "-c:a aac", Defect::kDamaged},
                               {"clip.mkv", kH264 + "-c:a aac", Defect::kDamaged},
                               {"clip.mp4", kH264 + "-c:a aac -movflags faststart", Defect::kDamaged},
                               {"clip.mov", kH264 + "-c:a pcm_s16le -movflags faststart", Defect::kDamaged},
                           })),
    NameOfKind);

// A read that fails is no end of the file: what lies behind the bytes that cannot be read is read on.
INSTANTIATE_TEST_SUITE_P(FailingReads, LostStretchOf,
                         testing::ValuesIn(Lost(Loss::kFailingReads,
                                                {
                                                    {"clip.mxf", kMpeg2, Defect::kDamaged},
                                                    {"clip.mxf", kMpeg2, Defect::kDamaged, "mxf.force_ffmpeg=true"},
                                                    {"clip.avi", kMpeg4 + "-c:a pcm_s16le", Defect::kDamaged},
                                                    {"clip.mpg", kMpeg2 + "-c:a mp2", Defect::kDamaged},
                                                    {"clip.dv", "", Defect::kDamaged, "", 720, 576},
                                                    {"clip.ts", kMpeg4 + "-c:a mp2", Defect::kDamaged},
                                                    {"clip.mp4", kMpeg4 + "-c:a aac -movflags faststart",
                                                     Defect::kDamaged},
                                                    {"clip.mov", kMpeg4 + "-c:a pcm_s16le", Defect::kDamaged},
                                                    {"clip.mkv", kMpeg4 + "-c:a aac", Defect::kDamaged},
                                                })),
                         NameOfKind);

// The segments of a local playlist are read as the file that a host names: a read that fails is no end of the
// segment either, and the pictures behind the bytes that cannot be read are all there.
TEST(FailingReads, InASegmentOfALocalPlaylistLeaveThePicturesBehindThemThere) {
  constexpr int kSegmentFrames = 50;
  constexpr int kPlaylistFrames = 2 * kSegmentFrames;
  const Path playlist = MakeClip({.name = "lost.m3u8",
                                  .options = "-c:v mpeg2video -g 10 -bf 2 -sc_threshold 1000000000 -hls_time 2 "
                                             "-hls_list_size 0",
                                  .frames = kPlaylistFrames});
  const Path segment = playlist.parent_path() / "lost0.ts";
  const uint64_t size = std::filesystem::file_size(segment);
  const FailingReads failing(segment, size * 3 / 10, size * 4 / 10);
  const uint64_t failuresBefore = FailingReads::Failures();
  Host host;
  ASSERT_EQ(host.OpenReader(playlist), S_OK);
  std::set<int> delivered;
  for (Delivery frame; (frame = host.Next()).result == S_OK;) {
    ASSERT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as " << frame.Record().timecode.frameIndex;
    delivered.insert(frame.Number());
  }
  EXPECT_GT(FailingReads::Failures(), failuresBefore) << "no read failed";
  // After the stretch by more than a group, to the end of its segment and on.
  std::vector<int> missing;
  for (int number = kSegmentFrames * 4 / 10 + kLongestHole; number < kPlaylistFrames; ++number) {
    if (!delivered.contains(number)) missing.push_back(number);
  }
  EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);
}

class TailThatFailsToRead : public testing::TestWithParam<DamagedClip> {};

// A disk that fails while the file is read, from 60% of it to its end: the frames before are delivered, each its own,
// and every request past them answers kErrDevice, never the end, which would tell the host that the file is shorter
// than it is. The first pass loses none of them: asked again, the reader reads again and finds no frame more, however
// many pictures its decoder had under way when the read failed. Once the disk reads again, so do the frames past it.
TEST_P(TailThatFailsToRead, AnswersADeviceErrorAndNoEnd) {
  const DamagedClip& kind = GetParam();
  const ScratchDir folder;
  const Path clip = CopyInto(folder, kind);
  const uint64_t size = std::filesystem::file_size(clip);
  Host host;
  ASSERT_EQ(host.OpenReader(clip, kind.readerOptions), S_OK);
  {
    const FailingReads failing(clip, size * 6 / 10, UINT64_MAX);
    int delivered = 0;
    Delivery frame;
    while ((frame = host.Next()).result == S_OK) {
      ASSERT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as "
                                         << frame.Record().timecode.frameIndex;
      ++delivered;
    }
    EXPECT_EQ(frame.result, kErrDevice) << std::hex << frame.result << " after " << std::dec << delivered << " frames";
    EXPECT_GT(delivered, kFrames / 2);
    EXPECT_LT(delivered, kFrames * 7 / 10);
    std::vector<int> again;
    while ((frame = host.Next()).result == S_OK) {
      ASSERT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as "
                                         << frame.Record().timecode.frameIndex;
      again.push_back(frame.Number());
    }
    EXPECT_EQ(frame.result, kErrDevice) << std::hex << frame.result;
    EXPECT_TRUE(again.empty()) << "lost by the first pass of " << delivered << ": " << testing::PrintToString(again);
    EXPECT_EQ(host.AtIndex(kFrames - 1).result, kErrDevice);
    const Delivery before = host.AtIndex(kFrames / 4);
    ASSERT_EQ(before.result, S_OK);
    EXPECT_EQ(before.Number(), kFrames / 4);
  }
  for (const int index : {kFrames - 1, kFrames * 8 / 10}) {
    const Delivery frame = host.AtIndex(index);
    ASSERT_EQ(frame.result, S_OK) << index;
    EXPECT_EQ(frame.Number(), index);
  }
}

// The same disk in the older mode: a still past the stretch that fails answers kErrDevice, never another picture,
// and so does the object's state; play from before it delivers the pictures read before the stretch in an unbroken
// run, the last of them not marked as the last of the file, and then the end notice. A decoder that reorders does not
// let out what it holds, which would show where pictures beyond the stretch belong. Once the disk reads again, so do
// the stills past it.
TEST_P(TailThatFailsToRead, InTheOlderModeAnswersADeviceErrorAndNoOtherPicture) {
  const DamagedClip& kind = GetParam();
  const ScratchDir folder;
  const Path clip = CopyInto(folder, kind);
  const uint64_t size = std::filesystem::file_size(clip);
  Host host;
  ASSERT_EQ(host.OpenPlayer(clip, "stravex=false " + kind.readerOptions), S_OK);
  {
    const FailingReads failing(clip, size * 6 / 10, UINT64_MAX);
    const Delivery past = host.Still((kFrames - 1) * 0.04);
    EXPECT_EQ(past.result, kErrDevice) << std::hex << past.result << std::dec << ", picture " << past.Number();
    uint32_t state = 0;
    EXPECT_EQ(host.player->GetState(&state), kErrDevice);
    const Delivery before = host.Still(kFrames / 4 * 0.04);
    ASSERT_EQ(before.result, S_OK);
    EXPECT_EQ(before.Number(), kFrames / 4);

    ASSERT_EQ(host.player->SetPosition(kFrames / 4 * 0.04, 0), S_OK);
    ASSERT_EQ(host.player->Play(), S_OK);
    const std::vector<Delivery> played = host.receiver.TakeToEnd();
    ASSERT_FALSE(played.empty());
    int expected = played.front().Number();
    for (const Delivery& frame : played) {
      ASSERT_EQ(frame.Number(), expected) << "after " << expected - 1;
      EXPECT_EQ(frame.Record().start, expected * kFrameDuration) << "picture " << expected;
      ++expected;
    }
    EXPECT_GT(played.back().Number(), kFrames / 2);
    EXPECT_LT(played.back().Number(), kFrames * 7 / 10);
    EXPECT_FALSE(played.back().Record().flags & kFrameLast) << "picture " << played.back().Number();
    host.player->Stop();
  }
  for (const int index : {kFrames - 1, kFrames * 8 / 10}) {
    const Delivery frame = host.Still(index * 0.04);
    ASSERT_EQ(frame.result, S_OK) << index;
    EXPECT_EQ(frame.Number(), index);
  }
}

INSTANTIATE_TEST_SUITE_P(EachKind, TailThatFailsToRead,
                         testing::Values(DamagedClip{"clip.mxf", kMpeg2, Defect::kDamaged},
                                         DamagedClip{"clip.ts", kMpeg2 + "-c:a mp2", Defect::kDamaged},
                                         DamagedClip{"clip.mp4", kMpeg4 + "-c:a aac -movflags faststart",
                                                     Defect::kDamaged},
                                         DamagedClip{"clip.mkv", kMpeg4 + "-c:a aac", Defect::kDamaged},
                                         DamagedClip{"clip.dv", "", Defect::kDamaged, "", 720, 576}),
                         [](const auto& param) { return param.param.name.substr(5); });

class OpenOverFailingReads : public testing::TestWithParam<DamagedClip> {};

// A disk that fails before the open, under the whole file or under its last 40%: a read that the open needs and
// cannot make is the disk's fault, not the file's, and is told as kErrDevice, never as a file that nothing reads, in
// either mode. Where the open needs nothing from the tail, as the length that a file states may spare it, it opens,
// and its first frame is its own.
TEST_P(OpenOverFailingReads, IsADeviceErrorAndNoBadFile) {
  const DamagedClip& kind = GetParam();
  const ScratchDir folder;
  const Path clip = CopyInto(folder, kind);
  const uint64_t size = std::filesystem::file_size(clip);
  for (const uint64_t from : {uint64_t{0}, size * 6 / 10}) {
    SCOPED_TRACE(from == 0 ? "the whole file" : "its tail");
    const FailingReads failing(clip, from, UINT64_MAX);
    const bool needed = from == 0 || kind.defect == Defect::kCut;
    {
      Host older;
      const HRESULT opened = older.OpenPlayer(clip, "stravex=false " + kind.readerOptions);
      EXPECT_TRUE(opened == kErrDevice || (!needed && opened == S_OK)) << "the older mode: " << std::hex << opened;
    }
    Host host;
    const HRESULT opened = host.OpenReader(clip, kind.readerOptions);
    if (needed) {
      EXPECT_EQ(opened, kErrDevice) << std::hex << opened;
      continue;
    }
    ASSERT_TRUE(opened == S_OK || opened == kErrDevice) << std::hex << opened;
    if (opened != S_OK) continue;
    const Delivery first = host.AtIndex(0);
    ASSERT_EQ(first.result, S_OK) << std::hex << first.result;
    EXPECT_EQ(first.Number(), 0);
  }
}

// A row marked kCut needs its tail to open: the index of an MP4 or MOV file written without moving it to the front.
INSTANTIATE_TEST_SUITE_P(EachKind, OpenOverFailingReads,
                         testing::Values(DamagedClip{"clip.mp4", kMpeg4 + "-c:a aac", Defect::kCut},
                                         DamagedClip{"clip.mov", kMpeg4 + "-c:a pcm_s16le", Defect::kCut},
                                         DamagedClip{"clip.mp4", kMpeg4 + "-c:a aac -movflags faststart",
                                                     Defect::kDamaged},
                                         DamagedClip{"clip.mkv", kMpeg4 + "-c:a aac", Defect::kDamaged},
                                         DamagedClip{"clip.ts", kMpeg2 + "-c:a mp2", Defect::kDamaged},
                                         DamagedClip{"clip.mpg", kMpeg2 + "-c:a mp2", Defect::kDamaged},
                                         DamagedClip{"clip.avi", kMpeg4 + "-c:a pcm_s16le", Defect::kDamaged},
                                         DamagedClip{"clip.mxf", kMpeg2, Defect::kDamaged},
                                         DamagedClip{"clip.mxf", kMpeg2, Defect::kDamaged, "mxf.force_ffmpeg=true"},
                                         DamagedClip{"clip.dv", "", Defect::kDamaged, "", 720, 576}),
                         [](const auto& param) {
                           const DamagedClip& clip = param.param;
                           return clip.name.substr(5) + (clip.defect == Defect::kCut ? "_indexed_at_its_end" : "") +
                                  (clip.readerOptions.empty() ? "" : "_by_ffmpeg");
                         });

// Raw DV over bytes that are not DV, wherever they begin and however long: FFmpeg reads them as frames of the other TV
// system, and measures its next read and its seek by the last frame that it read.
TEST(ZeroedStretch, InRawDvLeavesTheFramesOutsideItTheirOwnWhereverItLies) {
  constexpr int64_t kFrameBytes = 144'000;
  struct Stretch {
    const char* label;
    int64_t from;
    int64_t bytes;  ///< To the end where 0.
  };
  const Stretch stretches[] = {
      {"inside a frame", 75 * kFrameBytes + 5'000, 1'000'777},
      {"to the end", 75 * kFrameBytes, 0},
  };
  const Path made = MakeClip({.name = "clip.dv", .frames = kFrames, .width = 720, .height = 576, .audioChannels = 2});
  for (const Stretch& stretch : stretches) {
    SCOPED_TRACE(stretch.label);
    const ScratchDir folder;
    const Path clip = folder.Copy(made);
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(clip));
    const int64_t end = stretch.bytes > 0 ? stretch.from + stretch.bytes : size;
    {
      std::fstream bytes(clip, std::ios::in | std::ios::out | std::ios::binary);
      bytes.seekp(static_cast<std::streamoff>(stretch.from));
      bytes << std::string(static_cast<size_t>(end - stretch.from), '\0');
    }
    std::set<int> whole;
    for (int number = 0; number < kFrames; ++number) {
      if ((number + 1) * kFrameBytes <= stretch.from || number * kFrameBytes >= end) whole.insert(number);
    }
    Host host;
    ASSERT_EQ(host.OpenReader(clip), S_OK);
    std::set<int> delivered;
    Delivery frame;
    for (int request = 0; request < 2 * kFrames && frame.result == S_OK; ++request) {
      frame = host.Next();
      ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result;
      EXPECT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as "
                                         << frame.Record().timecode.frameIndex;
      delivered.insert(frame.Number());
    }
    std::vector<int> missing;
    std::ranges::set_difference(whole, delivered, std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);

    // The read on has left FFmpeg at the last frame that it read, which is one of the stretch where it runs to the end.
    std::vector<int> order(whole.begin(), whole.end());
    std::ranges::shuffle(order, std::mt19937(6));
    order.resize(std::min<size_t>(order.size(), 80));
    for (const int index : order) {
      frame = host.AtIndex(index);
      ASSERT_EQ(frame.result, S_OK) << index;
      EXPECT_EQ(frame.Number(), index);
      EXPECT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as "
                                         << frame.Record().timecode.frameIndex;
    }
  }
}

// A stretch of zeros shorter than FFmpeg's search for the next transport packet, at places across the middle of the
// stream: the pictures behind it up to the next key frame refer to lost ones, and every frame is its own or none's,
// forwards, backwards and at random, and as the older mode pushes them.
struct ZeroedPlace {
  DamagedClip kind;
  double share;  ///< Where the zeros begin, as a share of the file's length.
};

void PrintTo(const ZeroedPlace& place, std::ostream* out) {
  PrintTo(place.kind, out);
  *out << " zeros at " << place.share;
}

class ShortZeroedStretch : public testing::TestWithParam<ZeroedPlace> {};

TEST_P(ShortZeroedStretch, LeavesNoPictureUnderAnotherFramesIndex) {
  constexpr uint64_t kStretch = 40'000;
  const DamagedClip& kind = GetParam().kind;
  const double share = GetParam().share;
  const Path made = MakeClip({.name = kind.name,
                              .options = kind.options,
                              .frames = kFrames,
                              .width = kind.width,
                              .height = kind.height,
                              .audioChannels = 2});
  const uint64_t size = std::filesystem::file_size(made);
  const ScratchDir folder;
  const Path clip = folder.Copy(made);
  const auto from = static_cast<uint64_t>(static_cast<double>(size) * share);
  {
    std::fstream bytes(clip, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(static_cast<std::streamoff>(from));
    bytes << std::string(kStretch, '\0');
  }
  // What FFmpeg decodes of the file from its start, bar what may have passed for a picture next to the zeros.
  std::set<int> readable;
  for (const int number : FrameNumbersOf(clip)) {
    if (number != kNoFrameNumber) readable.insert(number);
  }
  const auto wrong = [](const Delivery& frame) {
    return "picture " + std::to_string(frame.Number()) + " as " + std::to_string(frame.Record().timecode.frameIndex);
  };
  Host host;
  ASSERT_EQ(host.OpenReader(clip, kind.readerOptions), S_OK);
  Delivery frame;
  std::set<int> delivered;
  for (int request = 0; request < 2 * kFrames && frame.result != S_FALSE; ++request) {
    frame = host.Next();
    ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result;
    EXPECT_TRUE(IsNoOtherFrame(frame)) << "forwards, " << wrong(frame);
    delivered.insert(frame.Number());
  }
  EXPECT_EQ(frame.Number(), kFrames - 1);
  std::vector<int> missing;
  std::ranges::set_difference(readable, delivered, std::back_inserter(missing));
  EXPECT_LE(missing.size(), size_t{kLongestHole}) << testing::PrintToString(missing);
  // Those that FFmpeg decodes beyond the reach of the damage, up to the last, all come.
  int lastUnreadable = 0;
  for (int number = 0; number < kFrames; ++number) {
    if (!readable.contains(number)) lastUnreadable = number;
  }
  EXPECT_TRUE(missing.empty() || missing.back() <= lastUnreadable + kLongestHole)
      << "the last unreadable is " << lastUnreadable << ", missing " << testing::PrintToString(missing);
  std::vector<int> order(kFrames);
  std::iota(order.rbegin(), order.rend(), 0);
  std::vector<int> shuffled = order;
  std::ranges::shuffle(shuffled, std::mt19937(8));
  order.insert(order.end(), shuffled.begin(), shuffled.end());
  for (const int index : order) {
    frame = host.AtIndex(index);
    ASSERT_EQ(frame.result, S_OK) << index;
    EXPECT_TRUE(IsNoOtherFrame(frame)) << "at " << index << ", " << wrong(frame);
    if (index > lastUnreadable + kLongestHole && readable.contains(index)) {
      EXPECT_EQ(frame.Number(), index);
    }
  }
  for (const double rate : {1.0, -1.0}) {
    for (const Delivery& each : PushedByTheOlderMode(clip, kind.readerOptions, rate)) {
      // The older mode's records tell a picture by its start alone.
      EXPECT_TRUE(each.Number() == kNoFrameNumber || each.Record().start == each.Number() * kFrameDuration)
          << "the older mode at the rate " << rate << ", picture " << each.Number() << " at " << each.Record().start;
    }
  }
}

/// Each coding at each place of the zeros, a row of its own.
std::vector<ZeroedPlace> ZeroedPlaces() {
  std::vector<ZeroedPlace> places;
  for (const DamagedClip& kind : {DamagedClip{"clip.ts", kMpeg4 + "-c:a mp2", Defect::kDamaged, "", 320, 240},
                                  DamagedClip{"clip.ts", kMpeg2 + "-c:a mp2", Defect::kDamaged}}) {
    for (const double share : {0.4, 0.45, 0.5, 0.55, 0.6}) places.push_back({kind, share});
  }
  return places;
}

INSTANTIATE_TEST_SUITE_P(EachKind, ShortZeroedStretch, testing::ValuesIn(ZeroedPlaces()), [](const auto& param) {
  const ZeroedPlace& place = param.param;
  return (place.kind.options.starts_with(kMpeg4) ? std::string("ts_of_mpeg4") : "ts_of_mpeg2") + "_at_" +
         std::to_string(std::lround(place.share * 1000)) + "_permille";
});

/// What a stretch of zeros takes from an H.264 stream whose other pictures are all whole; or, in a stream of pictures
/// of four slices, a slice from the middle of a reference picture that is gone as though a remux had dropped it, with
/// nothing else to tell of it.
enum class Zeroed { kOneReference, kTwoReferences, kEndOfAPicture, kMiddleSlice };

struct LostReferencesClip {
  std::string label;
  std::string command;  ///< Writes `name`, for `MakeWithCommand`.
  std::string name;
  Zeroed zeroed;
  /// The MP4 file's table of key frames is cut to its first, so that only the stream tells of the others.
  bool firstKeyListedAlone = false;
};

void PrintTo(const LostReferencesClip& clip, std::ostream* out) { *out << clip.label; }

constexpr int kLostFrames = 100;
constexpr int kLostWidth = 320;
constexpr int kLostHeight = 240;

/// Numbered pictures as a Y4M stream on the standard output.
std::string NumberedY4m(int firstNumber = 0) {
  return "ffmpeg -v error -nostdin -f lavfi -i " +
         Quote(NumberedVideoSource(kLostWidth, kLostHeight, "25", firstNumber)) + " -frames:v " +
         std::to_string(kLostFrames) + " -pix_fmt yuv420p -f yuv4mpegpipe -";
}

/// ffmpeg's own encoder, with its options, into `name`.
std::string FromLibx264(const std::string& name, const std::string& options) {
  return "ffmpeg -v error -nostdin -f lavfi -i " + Quote(NumberedVideoSource(kLostWidth, kLostHeight, "25")) +
         " -frames:v " + std::to_string(kLostFrames) + " -pix_fmt yuv420p -c:v libx264 -g 25 " + options + " " + name;
}

/// x264's, with its options, into its own Matroska or copied by ffmpeg into `name`.
std::string FromX264(const std::string& name, const std::string& options) {
  const std::string own = NumberedY4m() + " | x264 --quiet --demuxer y4m --keyint 25 " + options + " -o x264.mkv -";
  if (name.ends_with(".mkv")) return own + " && mv x264.mkv " + name;
  return own + " && ffmpeg -v error -nostdin -i x264.mkv -c copy " + name;
}

/// Each container, from both encoders, with and without B pictures, and each kind of loss.
std::vector<LostReferencesClip> LostReferencesClips() {
  std::vector<LostReferencesClip> clips;
  for (const std::string name : {"clip.ts", "clip.mkv", "clip.mp4"}) {
    for (const auto& [encoder, make] : {std::pair{"libx264", &FromLibx264}, std::pair{"x264", &FromX264}}) {
      for (const bool bPictures : {false, true}) {
        // Left to choose, both give these pictures none.
        const bool x264 = std::string(encoder) == "x264";
        const std::string options = !bPictures ? (x264 ? "--bframes 0" : "-bf 0")
                                               : (x264 ? "--bframes 3 --b-adapt 0" : "-bf 3 -x264-params b-adapt=0");
        std::vector<Zeroed> losses = {Zeroed::kOneReference, Zeroed::kTwoReferences};
        if (name == "clip.ts") losses.push_back(Zeroed::kEndOfAPicture);
        // One of each container, encoder and kind of group suffices for the slices.
        if ((name == "clip.mkv") == x264 && (name == "clip.mp4") != bPictures) losses.push_back(Zeroed::kMiddleSlice);
        for (const Zeroed zeroed : losses) {
          const char* what = zeroed == Zeroed::kOneReference    ? "one_reference"
                             : zeroed == Zeroed::kTwoReferences ? "two_references"
                             : zeroed == Zeroed::kEndOfAPicture ? "end_of_a_picture"
                                                                : "middle_slice";
          const std::string sliced = zeroed != Zeroed::kMiddleSlice ? options
                                     : x264                         ? options + " --slices 4"
                                     : bPictures                    ? options + ":slices=4"
                                                                    : options + " -x264-params slices=4";
          clips.push_back({name.substr(5) + "_" + encoder + (bPictures ? "_b_pictures_" : "_") + what,
                           make(name, sliced), name, zeroed});
        }
      }
    }
  }
  // Behind a key frame of an open group, the pictures that show before it refer to those of the group before. Groups
  // of 24 end on a run of B pictures.
  for (const std::string name : {"clip.ts", "clip.mkv"}) {
    clips.push_back({name.substr(5) + "_x264_open_groups_one_reference",
                     FromX264(name, "--open-gop --bframes 3 --b-adapt 0 --keyint 24"), name, Zeroed::kOneReference});
  }
  // Of a stream of intra refresh, whose only entry points after the first are pictures that refresh a column of the
  // picture each, as far as a recovery point that the key frames state.
  for (const std::string name : {"clip.ts", "clip.mkv"}) {
    clips.push_back({name.substr(5) + "_x264_intra_refresh_one_reference",
                     FromX264(name, "--bframes 0 --intra-refresh"), name, Zeroed::kOneReference});
  }
  // As an MP4 file of intra refresh may list only its first picture as a key frame: a seek lands there, and the
  // recovery points are stated in the stream alone.
  clips.push_back({"mp4_x264_intra_refresh_first_key_listed_alone_one_reference",
                   FromX264("clip.mp4", "--bframes 0 --intra-refresh"), "clip.mp4", Zeroed::kOneReference, true});
  return clips;
}

/// Where each byte of a stored picture lies in the file: those of the packet that ffprobe places at `from` and ends at
/// `to`, in Matroska behind the block's track, time and flags; in a transport stream, those in the payloads of the
/// packets of its stream from `from` up to `to`, behind its PES header.
std::vector<uint64_t> PlacesOfPicture(const Bytes& file, const std::string& name, uint64_t from, uint64_t to) {
  constexpr uint64_t kTransportPacket = 188;
  std::vector<uint64_t> places;
  if (name != "clip.ts") {
    const uint64_t block = name == "clip.mkv" ? 4 : 0;
    for (uint64_t at = from + block; at < to + block; ++at) places.push_back(at);
    return places;
  }
  const auto pidAt = [&](uint64_t at) { return ((file[at + 1] & 0x1f) << 8) | file[at + 2]; };
  const int pid = pidAt(from);
  for (uint64_t at = from; at + kTransportPacket <= to; at += kTransportPacket) {
    if (pidAt(at) != pid || !(file[at + 3] & 0x10)) continue;
    uint64_t payload = at + 4 + ((file[at + 3] & 0x20) ? 1 + file[at + 4] : 0);
    if (at == from) payload += 9 + file[payload + 8];
    for (; payload < at + kTransportPacket; ++payload) places.push_back(payload);
  }
  return places;
}

/// Makes the second slice of the picture a unit of filler, which a decoder passes over: its picture lacks that slice as
/// though it had been dropped, and both its framing and every unit in it are sound.
void DropSecondSlice(const Path& clip, const std::string& name, uint64_t from, uint64_t to) {
  Bytes file = ReadBytes(clip);
  const std::vector<uint64_t> places = PlacesOfPicture(file, name, from, std::min<uint64_t>(to, file.size()));
  const auto byteAt = [&](size_t at) -> uint8_t& { return file[places[at]]; };
  // Each unit as the offsets of its header and its end.
  std::vector<std::pair<size_t, size_t>> units;
  if (name == "clip.ts") {
    for (size_t at = 0; at + 3 < places.size(); ++at) {
      if (byteAt(at) != 0 || byteAt(at + 1) != 0 || byteAt(at + 2) != 1) continue;
      if (!units.empty()) units.back().second = at;
      units.push_back({at + 3, places.size()});
    }
    for (auto& [header, end] : units) {
      while (end > header && byteAt(end - 1) == 0) --end;
    }
  } else {
    for (size_t at = 0; at + 4 < places.size();) {
      const size_t length =
          (size_t{byteAt(at)} << 24) | (byteAt(at + 1) << 16) | (byteAt(at + 2) << 8) | byteAt(at + 3);
      units.push_back({at + 4, at + 4 + length});
      at += 4 + length;
    }
    ASSERT_EQ(units.back().second, places.size());
  }
  std::vector<std::pair<size_t, size_t>> slices;
  std::ranges::copy_if(units, std::back_inserter(slices), [&](const auto& unit) {
    const int type = byteAt(unit.first) & 0x1f;
    return type == 1 || type == 5;
  });
  ASSERT_EQ(slices.size(), 4u);
  const auto [header, end] = slices[1];
  constexpr uint8_t kFiller = 12;
  byteAt(header) = kFiller;
  for (size_t at = header + 1; at + 1 < end; ++at) byteAt(at) = 0xff;
  byteAt(end - 1) = 0x80;
  std::ofstream(clip, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

/// How many pictures after the one stamped `stamp` the stream states that it has recovered, where that one holds a
/// recovery point, as FFmpeg reads its headers; else 0. Of a stream without B pictures, or whose count is 0.
int RecoveryFrames(const Path& clip, int64_t stamp) {
  std::istringstream lines(CommandOutput("ffmpeg -v info -nostdin -i " + Quote(clip.string()) +
                                         " -copyts -c copy -bsf:v trace_headers -f null - 2>&1"));
  bool within = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("] Packet: ") != std::string::npos) {
      within = line.find("pts " + std::to_string(stamp) + ",") != std::string::npos;
    } else if (const size_t at = line.find(" = "); within && line.find("recovery_frame_cnt") != std::string::npos) {
      return std::stoi(line.substr(at + 3));
    }
  }
  return 0;
}

class LostReferences : public testing::TestWithParam<LostReferencesClip> {
 protected:
  void SetUp() override;

  /// Its picture is bit for bit the one that FFmpeg decodes at its index from the intact file.
  testing::AssertionResult IsItsOwn(const Delivery& frame) const {
    const int index = frame.Record().timecode.frameIndex;
    if (index < 0 || index >= kLostFrames) return testing::AssertionFailure() << "index " << index;
    const size_t bytes = size_t{kLostWidth * kLostHeight};
    const Bytes luma = frame.frame ? LumaOf(*frame.frame) : Bytes();
    const auto own = std::span(intact).subspan(index * bytes * 3 / 2, bytes);
    if (std::ranges::equal(luma, own)) return testing::AssertionSuccess();
    const auto at = std::ranges::mismatch(luma, own).in1 - luma.begin();
    return testing::AssertionFailure() << "picture " << frame.Number() << " as " << index << " is not its own, from "
                                       << at << " of " << luma.size();
  }

  ScratchDir folder;
  Path clip;
  Bytes intact;         ///< Every picture, as FFmpeg decodes the file before the zeros.
  std::set<int> whole;  ///< Decoded before the zeros, or from the next key frame after them.
  int lostFrom = 0;     ///< The first picture that the zeros take.
  int resumesAt = 0;    ///< The key frame after them, or where the stream says that it has recovered from there.
  Host host;
};

// The reference pictures to lose lie well within a group, and each holds enough for the end of one to be lost alone.
void LostReferences::SetUp() {
  constexpr uint64_t kTransportPacket = 188;
  const LostReferencesClip& kind = GetParam();
  const Path made = MakeWithCommand(kind.name, kind.command);
  intact = DecodeVideoWithFfmpeg(made, "yuv420p");
  ASSERT_EQ(intact.size(), size_t{kLostFrames * kLostWidth * kLostHeight * 3 / 2});
  clip = folder.Copy(made);
  if (kind.firstKeyListedAlone) {
    Bytes file = ReadBytes(clip);
    constexpr std::string_view kSyncSamples = "stss";
    const auto box = std::ranges::search(file, kSyncSamples).begin();
    ASSERT_NE(box, file.end());
    // Behind the box's version and flags, its count of entries.
    const auto count = box + static_cast<ptrdiff_t>(kSyncSamples.size()) + 4;
    ASSERT_GT(count[3], 1);
    std::fill(count, count + 3, 0);
    count[3] = 1;
    WriteBytes(clip, file);
  }
  const std::vector<ProbedPacket> packets = VideoPackets(clip);
  ASSERT_EQ(packets.size(), size_t{kLostFrames});
  const int64_t first = std::ranges::min(packets, {}, &ProbedPacket::stamp).stamp;
  const int64_t step = (std::ranges::max(packets, {}, &ProbedPacket::stamp).stamp - first) / (kLostFrames - 1);
  const auto indexOf = [&](const ProbedPacket& packet) { return static_cast<int>((packet.stamp - first) / step); };

  // A reference picture shows after every picture stored before it.
  std::vector<size_t> zeroed;
  int64_t latest = INT64_MIN;
  for (size_t at = 0; at < packets.size() && zeroed.size() < 2; ++at) {
    const bool isReference = std::exchange(latest, std::max(latest, packets[at].stamp)) < packets[at].stamp;
    const int index = indexOf(packets[at]);
    if (isReference && !packets[at].isKey && index % 25 > 4 && index % 25 < 16 && index > 30 &&
        packets[at].size > 3 * kTransportPacket) {
      if (!zeroed.empty() && indexOf(packets[zeroed.back()]) / 25 != index / 25) continue;
      zeroed.push_back(at);
      if (kind.zeroed != Zeroed::kTwoReferences) break;
    }
  }
  ASSERT_EQ(zeroed.size(), kind.zeroed == Zeroed::kTwoReferences ? 2u : 1u);
  const auto nextKey = std::find_if(packets.begin() + static_cast<ptrdiff_t>(zeroed.back()), packets.end(),
                                    [](const ProbedPacket& packet) { return packet.isKey; });
  ASSERT_NE(nextKey, packets.end());
  lostFrom = indexOf(packets[zeroed.front()]);
  resumesAt = indexOf(*nextKey) + RecoveryFrames(made, nextKey->stamp);
  // In a transport stream, the demuxer's mark of damage falls on the picture before the one that the stretch began
  // within, as far as anything tells, and so the picture before the lost one is left out too.
  const size_t before = zeroed.front() - (kind.name == "clip.ts" && kind.zeroed != Zeroed::kMiddleSlice ? 1 : 0);
  for (size_t at = 0; at < packets.size(); ++at) {
    if (at < before || indexOf(packets[at]) >= resumesAt) whole.insert(indexOf(packets[at]));
  }

  if (kind.zeroed == Zeroed::kMiddleSlice) {
    const size_t at = zeroed.front();
    DropSecondSlice(clip, kind.name, packets[at].position,
                    kind.name == "clip.ts" ? packets[at + 1].position : packets[at].position + packets[at].size);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(host.OpenReader(clip), S_OK);
    return;
  }
  std::fstream bytes(clip, std::ios::in | std::ios::out | std::ios::binary);
  for (const size_t at : zeroed) {
    uint64_t from = packets[at].position;
    // A Matroska block's picture follows its track, time and flags, which the zeros leave for the block to be found.
    if (kind.name == "clip.mkv") from += 4;
    uint64_t to = from + packets[at].size;
    if (kind.name == "clip.ts") {
      // Every transport packet up to the next picture's, whatever stream it carries.
      to = packets[at + 1].position;
      if (kind.zeroed == Zeroed::kEndOfAPicture) from += 2 * kTransportPacket;
    }
    bytes.seekp(static_cast<std::streamoff>(from));
    bytes << std::string(to - from, '\0');
  }
  bytes.close();
  ASSERT_EQ(host.OpenReader(clip), S_OK);
}

// FFmpeg's decoder fills a lost reference picture from the one before it, and decodes what refers to it or to one cut
// short as though nothing were amiss: each such picture is another than its own, and is to be left out as a damaged
// one is, up to the next key frame. Forwards, backwards and at random.
TEST_P(LostReferences, LeaveNoPictureThatRefersToThemForItsOwn) {
  std::set<int> delivered;
  Delivery frame;
  for (int request = 0; request < 2 * kLostFrames && frame.result != S_FALSE; ++request) {
    frame = host.Next();
    ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result << " after " << std::dec << delivered.size();
    ASSERT_TRUE(IsItsOwn(frame)) << "forwards, after " << delivered.size();
    delivered.insert(frame.Record().timecode.frameIndex);
  }
  EXPECT_EQ(frame.Number(), kLostFrames - 1);
  std::vector<int> missing;
  std::ranges::set_difference(whole, delivered, std::back_inserter(missing));
  EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);

  // Backwards from the group after the zeros to the one before them, then at random.
  std::vector<int> order;
  for (int index = std::min(resumesAt + 5, kLostFrames - 1); index >= std::max(lostFrom - 10, 0); --index)
    order.push_back(index);
  std::vector<int> shuffled(kLostFrames);
  std::iota(shuffled.begin(), shuffled.end(), 0);
  std::ranges::shuffle(shuffled, std::mt19937(6));
  order.insert(order.end(), shuffled.begin(), shuffled.begin() + 40);
  for (const int index : order) {
    frame = host.AtIndex(index);
    ASSERT_EQ(frame.result, S_OK) << index;
    EXPECT_TRUE(IsItsOwn(frame)) << "at " << index;
    if (whole.contains(index)) {
      EXPECT_EQ(frame.Record().timecode.frameIndex, index);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachKind, LostReferences, testing::ValuesIn(LostReferencesClips()),
                         [](const auto& param) { return param.param.label; });

/// x264's numbered pictures from `firstNumber` on, in open groups of 24, as an elementary stream whose access units
/// each begin with a delimiter. Every group but the first starts with a recovery point.
Path OpenGroupsStream(const std::string& name, int firstNumber) {
  return MakeWithCommand(name, NumberedY4m(firstNumber) +
                                   " | x264 --quiet --demuxer y4m --keyint 24 --open-gop --bframes 3 --b-adapt 0 "
                                   "--aud -o " +
                                   name + " -");
}

/// The access units of an elementary stream, each from the start code of its delimiter on.
std::vector<Bytes> AccessUnits(const Bytes& stream) {
  constexpr uint8_t kDelimiter[] = {0, 0, 1, 9};
  std::vector<size_t> starts;
  for (auto at = stream.begin();
       (at = std::search(at, stream.end(), std::begin(kDelimiter), std::end(kDelimiter))) != stream.end(); ++at) {
    starts.push_back(static_cast<size_t>(at - stream.begin()) - (at != stream.begin() && at[-1] == 0 ? 1 : 0));
  }
  starts.push_back(stream.size());
  std::vector<Bytes> units;
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    units.emplace_back(stream.begin() + static_cast<ptrdiff_t>(starts[i]),
                       stream.begin() + static_cast<ptrdiff_t>(starts[i + 1]));
  }
  return units;
}

/// The first byte of the recovery point that an access unit states, in a message of its own; none where it states
/// none.
std::optional<size_t> RecoveryPointIn(const Bytes& unit) {
  constexpr uint8_t kRecoveryMessage[] = {0, 0, 1, 6, 6};
  const auto at = std::search(unit.begin(), unit.end(), std::begin(kRecoveryMessage), std::end(kRecoveryMessage));
  if (at == unit.end()) return std::nullopt;
  return static_cast<size_t>(at - unit.begin()) + sizeof kRecoveryMessage + 1;
}

// Two recordings of the same kind spliced at the start of a group, as a splicer does: the group's first pictures in
// the order they show refer to the group before, which is now another's, and the splicer states so at the recovery
// point of the group's key frame. FFmpeg decodes those pictures from the other recording's; they are left out as
// made up, the others are each their own. Forwards and at random.
class BrokenLink : public testing::TestWithParam<std::string> {};

TEST_P(BrokenLink, LeavesOutThePicturesThatReferToTheOtherRecording) {
  const Path first = OpenGroupsStream("spliced_first.264", 0);
  const Path second = OpenGroupsStream("spliced_second.264", 1000);
  const std::vector<Bytes> before = AccessUnits(ReadBytes(first));
  std::vector<Bytes> after = AccessUnits(ReadBytes(second));
  ASSERT_EQ(before.size(), size_t{kLostFrames});
  ASSERT_EQ(after.size(), size_t{kLostFrames});
  std::vector<size_t> groups;
  for (size_t at = 0; at < after.size(); ++at) {
    if (RecoveryPointIn(after[at])) groups.push_back(at);
  }
  ASSERT_GE(groups.size(), 2u);
  // The splice keeps the structure of the groups, and with it the frame numbers: only the flag tells of it. The
  // recovery point counts no frames (its first bit ends the code of 0); broken_link_flag is its third.
  const size_t splice = groups[1];
  ASSERT_TRUE(RecoveryPointIn(before[splice]));
  const size_t flags = *RecoveryPointIn(after[splice]);
  ASSERT_EQ(after[splice][flags] & 0xe0, 0xc0);
  after[splice][flags] |= 0x20;
  Bytes stream;
  for (size_t at = 0; at < before.size(); ++at) {
    const Bytes& unit = at < splice ? before[at] : after[at];
    stream.insert(stream.end(), unit.begin(), unit.end());
  }
  const ScratchDir folder;
  const Path elementary = folder.Write("spliced.264", stream);
  const Path clip = folder / ("clip." + GetParam());
  const Path matroska = folder / "clip.mkv";
  CommandOutput("mkvmerge -q -o " + Quote(matroska.string()) + " --default-duration 0:25fps " +
                Quote(elementary.string()));
  if (clip != matroska) {
    CommandOutput("ffmpeg -v error -nostdin -i " + Quote(matroska.string()) + " -c copy " + Quote(clip.string()));
  }

  // The key frame of the splice shows after the pictures stored behind it that refer to the group before.
  const std::vector<ProbedPacket> packets = VideoPackets(clip);
  ASSERT_EQ(packets.size(), size_t{kLostFrames});
  const int64_t origin = std::ranges::min(packets, {}, &ProbedPacket::stamp).stamp;
  const int64_t step = (std::ranges::max(packets, {}, &ProbedPacket::stamp).stamp - origin) / (kLostFrames - 1);
  const auto indexOf = [&](const ProbedPacket& packet) { return static_cast<int>((packet.stamp - origin) / step); };
  const int key = indexOf(packets[splice]);
  std::set<int> madeUp;
  for (size_t at = splice + 1; at < packets.size(); ++at) {
    if (indexOf(packets[at]) < key) madeUp.insert(indexOf(packets[at]));
  }
  ASSERT_EQ(madeUp.size(), 3u);

  const Bytes pictures[] = {DecodeVideoWithFfmpeg(first, "yuv420p"), DecodeVideoWithFfmpeg(second, "yuv420p")};
  const size_t bytes = size_t{kLostWidth * kLostHeight};
  const auto isItsOwn = [&](const Delivery& frame) -> testing::AssertionResult {
    const int index = frame.Record().timecode.frameIndex;
    if (index < 0 || index >= kLostFrames || madeUp.contains(index)) return testing::AssertionFailure() << index;
    const Bytes& own = pictures[index < key ? 0 : 1];
    if (std::ranges::equal(LumaOf(*frame.frame), std::span(own).subspan(index * bytes * 3 / 2, bytes)))
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << "picture " << frame.Number() << " as " << index << " is not its own";
  };

  Host host;
  ASSERT_EQ(host.OpenReader(clip), S_OK);
  std::set<int> delivered;
  Delivery frame;
  for (int request = 0; request < 2 * kLostFrames && frame.result != S_FALSE; ++request) {
    frame = host.Next();
    ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result;
    ASSERT_TRUE(isItsOwn(frame)) << "forwards, after " << delivered.size();
    delivered.insert(frame.Record().timecode.frameIndex);
  }
  EXPECT_EQ(delivered.size(), kLostFrames - madeUp.size());

  std::vector<int> order(kLostFrames);
  std::iota(order.begin(), order.end(), 0);
  std::ranges::shuffle(order, std::mt19937(6));
  order.resize(30);
  order.insert(order.end(), madeUp.begin(), madeUp.end());
  for (const int index : order) {
    frame = host.AtIndex(index);
    ASSERT_EQ(frame.result, S_OK) << index;
    EXPECT_TRUE(isItsOwn(frame)) << "at " << index;
    if (!madeUp.contains(index)) {
      EXPECT_EQ(frame.Record().timecode.frameIndex, index);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachContainer, BrokenLink, testing::Values("mkv", "ts"),
                         [](const auto& param) { return param.param; });

/// Where the first packet begins: what comes before it is the container's header.
uint64_t HeaderLength(const Path& file) {
  uint64_t first = UINT64_MAX;
  std::istringstream lines(Ffprobe(file, "-show_entries packet=pos"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
      first = std::min<uint64_t>(first, std::stoull(line));
  }
  return first;
}

// A file cut within its header holds nothing to deliver, and every route answers as for a file that no demuxer reads,
// where they gave that code, kErrCannotRender, kErrEndOfStream, or opened and then delivered nothing.
TEST(CutWithinItsHeader, AnswersAsAFileInNoKnownFormatOnEveryRoute) {
  const std::pair<ClipRecipe, std::string> kinds[] = {
      {{.name = "clip.mp4", .options = kH264 + "-c:a aac -movflags faststart"}, ""},
      {{.name = "clip.mov", .options = kMpeg2 + "-c:a pcm_s16le"}, ""},
      {{.name = "clip.mkv", .options = kH264 + "-c:a aac"}, ""},
      {{.name = "clip.webm", .options = "-c:v libvpx -c:a libopus"}, ""},
      {{.name = "clip.mxf", .options = kMpeg2 + "-c:a pcm_s16le"}, ""},
      {{.name = "clip.mxf", .options = kMpeg2 + "-c:a pcm_s16le"}, "mxf.force_ffmpeg=true"},
      {{.name = "clip.avi", .options = kMpeg4 + "-c:a pcm_s16le"}, ""},
      {{.name = "clip.ts", .options = kMpeg2 + "-c:a mp2"}, ""},
      {{.name = "clip.mpg", .options = kMpeg2 + "-c:a mp2"}, ""},
      {{.name = "clip.flv", .options = "-c:v flv -c:a mp3"}, ""},
      {{.name = "clip.ogg", .options = "-c:v libtheora -c:a libvorbis"}, ""},
      {{.name = "clip.wav", .width = 0}, ""},
  };
  constexpr int kEighths = 8;
  for (auto [recipe, options] : kinds) {
    recipe.audioChannels = 2;
    const Path whole = MakeClip(recipe);
    const uint64_t header = HeaderLength(whole);
    ASSERT_LT(header, std::filesystem::file_size(whole)) << recipe.name;
    std::set<uint64_t> cuts = {1, 8, header - 1};
    for (int eighth = 1; eighth < kEighths; ++eighth) cuts.insert(header * eighth / kEighths);
    const ScratchDir folder;
    for (const uint64_t cut : cuts) {
      if (cut == 0 || cut >= header) continue;
      SCOPED_TRACE(recipe.name + " " + options + " cut at " + std::to_string(cut) + " of a header of " +
                   std::to_string(header));
      const Path clip = folder.Copy(whole);
      std::filesystem::resize_file(clip, cut);
      EXPECT_EQ(Host().OpenReader(clip, options), kErrCannotOpen);
      EXPECT_EQ(Host().OpenPlayer(clip, options), kErrCannotOpen);
      EXPECT_EQ(Host().OpenPlayer(clip, options + " stravex=false"), kErrCannotOpen) << "the older mode";
      std::filesystem::remove(clip);
    }
  }
}

/// Where a file of long groups is cut: after the reference picture nearest `share` of its pictures, with as many of the
/// B pictures stored after it as `bPicturesKept`, and so without the rest, which show before it.
struct GroupCut {
  double share;
  int bPicturesKept;
};

void PrintTo(const GroupCut& cut, std::ostream* out) {
  *out << "cut at " << cut.share << " keeping " << cut.bPicturesKept;
}

/// The first place where two runs of picture numbers part, with what follows there in each; empty where they agree.
std::string Differences(const std::vector<int>& got, const std::vector<int>& wanted) {
  const auto [mine, theirs] = std::ranges::mismatch(got, wanted);
  if (mine == got.end() && theirs == wanted.end()) return {};
  const auto rest = [](auto from, const std::vector<int>& run) {
    return testing::PrintToString(std::vector<int>(from, from + std::min<ptrdiff_t>(run.end() - from, 6)));
  };
  return "after " + std::to_string(mine - got.begin()) + " pictures, " + rest(mine, got) + " where FFmpeg has " +
         rest(theirs, wanted);
}

/// Cuts the file where the packet of the picture after those it keeps begins.
void CutInGroup(const Path& file, const GroupCut& cut) {
  struct Picture {
    uint64_t position;
    char type;
  };
  std::vector<Picture> stored;
  std::istringstream lines(Ffprobe(file, "-select_streams v -show_entries frame=pkt_pos,pict_type"));
  // A program stream gives no place for a picture that starts within the packet of another.
  for (std::string position, type; lines >> position >> type;) {
    if (position != "N/A") stored.push_back({std::stoull(position), type[0]});
  }
  std::ranges::sort(stored, {}, &Picture::position);
  auto reference = stored.begin() + static_cast<ptrdiff_t>(cut.share * static_cast<double>(stored.size()));
  while (reference + 3 < stored.end() && (reference->type == 'B' || reference[1].type != 'B')) ++reference;
  ASSERT_LT(reference + 3, stored.end()) << "no reference picture with B pictures behind it";
  const uint64_t kept = reference[1 + cut.bPicturesKept].position;
  if (file.extension() == ".avi") {
    std::filesystem::resize_file(file, kept);
    return;
  }
  // Where that picture's header begins: a program stream's packet may hold the end of the picture before it.
  std::ifstream bytes(file, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(bytes)), std::istreambuf_iterator<char>());
  const size_t header = whole.find(std::string("\0\0\1\0", 4), kept);
  ASSERT_NE(header, std::string::npos);
  std::filesystem::resize_file(file, header);
}

// A file of long groups cut short where B pictures that show before the last picture it holds are gone: that picture
// shows at its own slot, the slots of the lost ones show the picture before with its own record, and the length at
// the open reaches to the end of the last, forwards, backwards and at random alike.
class CutGroup : public testing::TestWithParam<std::tuple<DamagedClip, GroupCut>> {};

TEST_P(CutGroup, TheLastPictureTakesItsOwnSlotAndEndsTheLength) {
  const auto& [kind, cut] = GetParam();
  const ScratchDir folder;
  const Path clip =
      folder.Copy(MakeClip({.name = kind.name, .options = kind.options, .frames = kFrames, .audioChannels = 2}));
  CutInGroup(clip, cut);
  if (testing::Test::HasFatalFailure()) return;
  std::vector<int> numbers = FrameNumbersOf(clip, "-fflags +discardcorrupt");
  std::erase(numbers, kNoFrameNumber);
  ASSERT_FALSE(numbers.empty());
  const std::set<int> held(numbers.begin(), numbers.end());
  const int last = *held.rbegin();
  // The picture that shows at each index: its own, or in a slot whose picture was cut off, the one before.
  const auto shownAt = [&](int index) { return *std::prev(held.upper_bound(std::min(index, last))); };

  Host host;
  ASSERT_EQ(host.OpenReader(clip, kind.readerOptions), S_OK);
  // An AVI that lost its index tells its length only by its pictures, which the open does not read.
  const bool measuredAtOpen = kind.name != "clip.avi";
  if (measuredAtOpen) {
    EXPECT_NEAR(host.Duration(), (last + 1) * 0.04, 1e-6);
  }
  std::vector<int> forwards;
  Delivery frame = host.AtIndex(0);
  for (; frame.result == S_OK && forwards.size() <= kFrames; frame = host.Next()) {
    EXPECT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as " << frame.Record().timecode.frameIndex;
    forwards.push_back(frame.Number());
  }
  EXPECT_EQ(frame.result, S_FALSE);
  EXPECT_EQ(frame.Number(), last);
  EXPECT_EQ(Differences(forwards, numbers), "");
  EXPECT_NEAR(host.Duration(), (last + 1) * 0.04, 1e-6) << "once the last picture has come";

  std::vector<int> backwards;
  frame = host.AtIndex(kFrames + 5, "reverse=true");
  EXPECT_EQ(frame.result, S_FALSE);
  EXPECT_EQ(frame.Number(), last);
  for (; Succeeded(frame.result) && backwards.size() <= kFrames; frame = host.Next("reverse=true")) {
    EXPECT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as " << frame.Record().timecode.frameIndex;
    backwards.push_back(frame.Number());
    if (frame.Record().flags & kFrameLast) break;
  }
  std::ranges::reverse(backwards);
  EXPECT_EQ(Differences(backwards, numbers), "");

  // The older mode pushes each picture once with its own start, both ways.
  for (const double rate : {1.0, -1.0}) {
    std::vector<int> pushed;
    for (const Delivery& each : PushedByTheOlderMode(clip, kind.readerOptions, rate)) {
      EXPECT_EQ(each.Record().start, each.Number() * kFrameDuration) << "at the rate " << rate;
      pushed.push_back(each.Number());
    }
    if (rate < 0) std::ranges::reverse(pushed);
    EXPECT_EQ(Differences(pushed, numbers), "") << "at the rate " << rate;
  }

  std::vector<int> order(last + 3);
  std::iota(order.begin(), order.end(), 0);
  std::ranges::shuffle(order, std::mt19937(7));
  order.resize(std::min<size_t>(order.size(), 40));
  for (int index = last - 3; index <= last + 2; ++index) order.push_back(std::max(index, 0));
  for (const int index : order) {
    frame = host.AtIndex(index);
    EXPECT_EQ(frame.result, index > last ? S_FALSE : S_OK) << index;
    EXPECT_EQ(frame.Number(), shownAt(index)) << index;
    EXPECT_EQ(frame.Record().timecode.frameIndex, shownAt(index)) << index;
  }
}

INSTANTIATE_TEST_SUITE_P(EachKind, CutGroup,
                         testing::Combine(testing::Values(DamagedClip{"clip.mxf", kMpeg2},
                                                          DamagedClip{"clip.mxf", kMpeg2, Defect::kCut,
                                                                      "mxf.force_ffmpeg=true"},
                                                          DamagedClip{"clip.mpg", kMpeg2 + "-c:a mp2"},
                                                          DamagedClip{"clip.avi", kMpeg4 + "-c:a pcm_s16le"}),
                                          testing::Values(GroupCut{0, 0}, GroupCut{0.3, 0}, GroupCut{0.5, 1},
                                                          GroupCut{0.97, 0}, GroupCut{0.97, 1})),
                         [](const auto& each) {
                           const DamagedClip& kind = std::get<0>(each.param);
                           const GroupCut& cut = std::get<1>(each.param);
                           return kind.name.substr(5) + (kind.readerOptions.empty() ? "" : "_by_ffmpeg") + "_at_" +
                                  std::to_string(std::lround(cut.share * 100)) + "_percent_keeping_" +
                                  std::to_string(cut.bPicturesKept);
                         });

// A file that another process cuts short while it is open, to a tenth of its length: whatever the reader had read
// before stays true, and every request after it gives a frame that is its own, or the end.
TEST(CutWhileOpen, GivesNoPictureForAnotherFramesOne) {
  for (const DamagedClip& kind : kinds) {
    if (kind.defect != Defect::kCut) continue;
    SCOPED_TRACE(kind.name + " " + kind.readerOptions);
    const ScratchDir folder;
    const Path clip = folder.Copy(MakeClip({.name = kind.name,
                                            .options = kind.options,
                                            .frames = kFrames,
                                            .width = kind.width,
                                            .height = kind.height,
                                            .audioChannels = 2}));
    Host host;
    ASSERT_EQ(host.OpenReader(clip, kind.readerOptions), S_OK);
    for (int index = 0; index < 10; ++index) ASSERT_EQ(host.Next().Number(), index);
    std::filesystem::resize_file(clip, std::filesystem::file_size(clip) / 10);
    Delivery frame;
    for (int request = 0; request < kFrames && frame.result != S_FALSE; ++request) {
      frame = host.Next();
      ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result;
      ASSERT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as "
                                         << frame.Record().timecode.frameIndex;
    }
    for (const int index : {45, 139, 100, 30, 20, 26, kFrames + 10, 5, 24}) {
      frame = host.AtIndex(index);
      ASSERT_TRUE(Succeeded(frame.result)) << std::hex << frame.result << " at " << std::dec << index;
      EXPECT_TRUE(IsNoOtherFrame(frame)) << "picture " << frame.Number() << " as " << frame.Record().timecode.frameIndex
                                         << " at " << index;
      const HRESULT direct = host.AtIndex(index, "direct=true").result;
      EXPECT_TRUE(direct == S_OK || direct == kErrEndOfStream) << std::hex << direct << " at " << std::dec << index;
    }
    EXPECT_EQ(host.AtIndex(kFrames + 10).result, S_FALSE);
  }
}

}  // namespace
}  // namespace drevo::test
