// Random, forward and reverse access through the built module, clip by clip: 1080-line clips of 150 frames (DV25 and
// the program stream 576), each with its sound, in the containers that the codec comes in.
//
// A random picture is held against the limit loop, which holds the clip's pictures in memory and decodes only what
// the picture needs, with slice threads (which give it at once) and, for long groups, with frame threads; forward play
// against the bare forward loop; reverse play against our own forward play. Opening and the first picture, and the
// memory that play takes, are held against the bare loop with FFmpeg's own choice of threads.

#include <malloc.h>

#include <random>
#include <span>

#include "bare_loop.h"
#include "compare.h"
#include "limit_loop.h"
#include "play.h"
#include "support/clip.h"
#include "support/command.h"
#include "system/host.h"

namespace drevo::bench {
namespace {

using test::Host;
using test::Path;

constexpr int kFrames = 150;
constexpr int kRounds = 3;

struct Codec {
  const char* name;
  const char* file;
  const char* options;  ///< For the pictures and the sound.
  bool intraOnly = true;
  /// FFmpeg decodes DV and MPEG-2 with slice threads alone.
  bool hasFrameThreads = true;
  /// Random requests a round; JPEG 2000 takes a quarter of a second a picture.
  int requests = 100;
  /// Opens a round; FFmpeg's frame threads take seconds to close on JPEG 2000.
  int opens = 11;
  const char* size = "1920x1080";
  /// For the reader, as name=value pairs.
  const char* readerOptions = "";
  /// A set of OP-Atom files, as FFmpeg's muxer writes one track a file, its sound in mono: `file` is our own clip list
  /// of the picture file and a sound file for each channel, and the baselines read the picture file.
  bool opAtomSet = false;
  /// Cut short, as a copy that was broken off: a longer clip loses the last fifth of its bytes, and with them its
  /// footer and the index in it, and keeps more than `kFrames` pictures.
  bool cutShort = false;
};

#define PCM " -c:a pcm_s24le"
#define H264 "-c:v libx264 -pix_fmt yuv420p -preset fast -g 50 -bf 3 -sc_threshold 0 -b:v 12M -x264-params b-adapt=0"
#define MPEG2_422 "-c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -b:v 50M"
#define MPEG2_PS "-c:v mpeg2video -g 12 -bf 2 -b:v 8M -c:a mp2 -f vob"

constexpr Codec kCodecs[] = {
    {"ProRes/MOV", "access_prores_sound.mov", "-c:v prores -profile:v 2" PCM},
    {"DNxHD/MOV", "access_dnxhd_sound.mov", "-c:v dnxhd -b:v 120M" PCM},
    {"DNxHD/MXF", "access_dnxhd_sound.mxf", "-c:v dnxhd -b:v 120M" PCM},
    {"DV100/MOV", "access_dv100_sound.mov", "-c:v dvvideo -c:a pcm_s16le", true, false, 100, 11, "1440x1080"},
    {"DV25/DV", "access_dv25_sound.dv", "-pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le", true, false, 100, 11,
     "720x576"},
    {"DV25/MOV", "access_dv25_sound.mov", "-pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le", true, false, 100, 11,
     "720x576"},
    {"DV25/AVI", "access_dv25_sound.avi", "-pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le", true, false, 100, 11,
     "720x576"},
    // FFmpeg's muxer of OP-Atom writes one track a file, the pictures' without sound.
    {"DV25/OP-Atom", "access_dv25_atom.mxf", "-pix_fmt yuv420p -c:v dvvideo -an -f mxf_opatom", true, false, 100, 11,
     "720x576"},
    {"DNxHD/OP-Atom", "access_dnxhd_atom.mxf", "-c:v dnxhd -b:v 120M -an -f mxf_opatom"},
    {.name = "DV25/OP-Atom-set",
     .file = "access_dv25_atoms.kvpx",
     .options = "-pix_fmt yuv420p -c:v dvvideo",
     .hasFrameThreads = false,
     .size = "720x576",
     .opAtomSet = true},
    {"MJPEG/MOV", "access_mjpeg_sound.mov", "-c:v mjpeg -pix_fmt yuvj422p -q:v 3" PCM},
    {"MJPEG/AVI", "access_mjpeg_sound.avi", "-c:v mjpeg -pix_fmt yuvj422p -q:v 3 -c:a pcm_s16le"},
    {"JPEG2000/MXF", "access_j2k_sound.mxf", "-c:v jpeg2000 -pix_fmt yuv422p" PCM, true, true, 20, 5},
    {"H.264/MP4", "access_h264_sound.mp4", H264 " -c:a aac", false},
    {"H.264/TS", "access_h264_sound.ts", H264 " -c:a aac", false},
    {"MPEG-2/MXF", "access_mpeg2_sound.mxf", MPEG2_422 PCM, false, false},
    // The same file through FFmpeg's demuxer in place of ours.
    {.name = "MPEG-2/MXF-FFmpeg",
     .file = "access_mpeg2_sound.mxf",
     .options = MPEG2_422 PCM,
     .intraOnly = false,
     .hasFrameThreads = false,
     .readerOptions = "mxf.force_ffmpeg=true"},
    // Cut short, without the index that went with the footer.
    {.name = "MPEG-2/MXF-cut",
     .file = "access_mpeg2_sound_cut.mxf",
     .options = MPEG2_422 PCM,
     .intraOnly = false,
     .hasFrameThreads = false,
     .cutShort = true},
    {.name = "MPEG-2/MXF-cut-FFmpeg",
     .file = "access_mpeg2_sound_cut.mxf",
     .options = MPEG2_422 PCM,
     .intraOnly = false,
     .hasFrameThreads = false,
     .readerOptions = "mxf.force_ffmpeg=true",
     .cutShort = true},
    {.name = "DV25/MXF-cut",
     .file = "access_dv25_sound_cut.mxf",
     .options = "-pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le",
     .hasFrameThreads = false,
     .size = "720x576",
     .cutShort = true},
    {"MPEG-2/TS", "access_mpeg2_sound.ts", MPEG2_422 " -c:a mp2", false, false},
    {"MPEG-2/PS", "access_mpeg2_sound.mpg", MPEG2_PS, false, false, 100, 11, "720x576"},
    // The same with the index that the reader builds as it reads.
    {.name = "MPEG-2/PS-index",
     .file = "access_mpeg2_sound.mpg",
     .options = MPEG2_PS,
     .intraOnly = false,
     .hasFrameThreads = false,
     .size = "720x576",
     .readerOptions = "auto_index=true"},
    {"HEVC/MP4", "access_hevc_sound.mp4",
     "-c:v libx265 -pix_fmt yuv420p -preset fast -x265-params log-level=none:keyint=50:min-keyint=50:bframes=3 "
     "-b:v 8M -c:a aac",
     false},
};

/// Noise gives the decoders the work that a camera's pictures would, and pink noise the sound's.
Path ClipOf(const Codec& codec) {
  const std::string picture = test::NumberedVideoSource(1920, 1080, "25") + ",format=yuv422p,noise=alls=6:allf=t";
  const std::string sound = "anoisesrc=color=pink:sample_rate=48000:seed=50" +
                            std::string(codec.opAtomSet ? ",aformat=channel_layouts=stereo" : "");
  // A count of pictures would end some muxers' files early, once the sound had run out of the buffer that interleaves.
  const int seconds = codec.cutShort ? kFrames * 4 / 3 / 25 : kFrames / 25;
  const std::string inputs = "-v error -nostdin -f lavfi -i " + test::Quote(picture) + " -f lavfi -i " +
                             test::Quote(sound) + " -t " + std::to_string(seconds);
  // JPEG 2000 takes more than a minute to encode.
  if (codec.opAtomSet) {
    const test::OpAtomSet set{.inputs = inputs,
                              .pictures = "-s " + std::string(codec.size) + " " + codec.options,
                              .sound = "1:a",
                              .list = codec.file};
    return test::MakeWithCommand(codec.file, "tool_seconds=900; " + test::OpAtomSetCommand(set));
  }
  const std::string output = codec.cutShort ? std::string("whole_") + codec.file : codec.file;
  std::string command =
      "tool_seconds=900 ffmpeg " + inputs + " -ac 2 -s " + codec.size + " " + codec.options + " " + output;
  if (codec.cutShort) {
    command += " && head -c $(( $(stat -c %s " + output + ") * 4 / 5 )) " + output + " > " + codec.file;
  }
  return test::MakeWithCommand(codec.file, command);
}

/// What FFmpeg reads for the baselines.
Path BaselineOf(const Codec& codec, const Path& clip) {
  return codec.opAtomSet ? clip.parent_path() / test::OpAtomSetFiles({}).front() : clip;
}

/// The same requests in every run, so that runs compare.
std::vector<int> RandomIndexes(int count) {
  std::vector<int> indexes(count);
  std::ranges::generate(indexes, [random = std::minstd_rand(28)]() mutable { return random() % kFrames; });
  return indexes;
}

/// `threads` picks the baseline; times are per request. The two take turns every few requests, so that both meet the
/// same load on a shared machine.
void Random(benchmark::State& state, const Codec& codec, LimitLoop::Threads threads) {
  constexpr int kTurn = 10;
  const Path clip = ClipOf(codec);
  const std::vector<int> indexes = RandomIndexes(codec.requests);
  Host host;
  Open(host, clip, codec.readerOptions);
  LimitLoop bare(BaselineOf(codec, clip), threads);
  std::vector<double> ourTimes, baselineTimes;
  for (auto _ : state) {
    double ours = 0, baseline = 0;
    for (size_t first = 0; first < indexes.size(); first += kTurn) {
      const std::span turn = std::span(indexes).subspan(first, std::min<size_t>(kTurn, indexes.size() - first));
      ours += MillisecondsFor([&] {
        for (const int index : turn) Require(host.AtIndex(index).Number() == index);
      });
      baseline += MillisecondsFor([&] {
        for (const int index : turn) bare.At(index);
      });
    }
    ourTimes.push_back(ours / codec.requests);
    baselineTimes.push_back(baseline / codec.requests);
  }
  Report(state, ourTimes, baselineTimes);
}

void Forward(benchmark::State& state, const Codec& codec) {
  const Path clip = ClipOf(codec);
  CompareForward(state, clip, kFrames, codec.readerOptions, BaselineOf(codec, clip));
}

/// The baseline is our own forward play.
void Reverse(benchmark::State& state, const Codec& codec) {
  const Path clip = ClipOf(codec);
  Host backwards, forwards;
  Open(backwards, clip, codec.readerOptions);
  Open(forwards, clip, codec.readerOptions);
  Compare(
      state, [&] { PlayThrough(backwards, kFrames, true); }, [&] { PlayThrough(forwards, kFrames, false); });
}

void OpenToFirstPicture(benchmark::State& state, const Codec& codec) {
  const Path clip = ClipOf(codec);
  CompareOpen(state, clip, codec.readerOptions, BaselineOf(codec, clip));
}

/// The peak of the resident memory above the process's size before the open, over forward play of every picture and
/// the random requests. The module keeps a pool of pictures after a close, so each codec is to be measured in a run of
/// its own, and ours first.
void Memory(benchmark::State& state, const Codec& codec) {
  const Path clip = ClipOf(codec);
  const std::vector<int> indexes = RandomIndexes(codec.requests);
  const auto peakOf = [](const auto& play) {
    malloc_trim(0);
    const double before = ResidentMegabytes();
    double peak = 0;
    play([&] { peak = std::max(peak, ResidentMegabytes() - before); });
    return peak;
  };
  for (auto _ : state) {
    const double ours = peakOf([&](const auto& sample) {
      Host host;
      Open(host, clip, codec.readerOptions);
      for (int i = 0; i < kFrames; ++i) {
        Require(host.Next().Number() == i);
        sample();
      }
      for (const int index : indexes) {
        Require(host.AtIndex(index).Number() == index);
        sample();
      }
    });
    const double baseline = peakOf([&](const auto& sample) {
      BareLoop bare(BaselineOf(codec, clip));
      for (int i = 0; i < kFrames; ++i) {
        Require(bare.Next());
        sample();
      }
      for (const int index : indexes) {
        bare.At(index);
        sample();
      }
    });
    state.counters["ours_MB"] = ours;
    state.counters["baseline_MB"] = baseline;
  }
}

const int registered = [] {
  for (const Codec& codec : kCodecs) {
    const std::string name = std::string("Access/") + codec.name;
    benchmark::RegisterBenchmark((name + "/Random/Slices").c_str(), Random, codec, LimitLoop::Threads::kSlices)
        ->Iterations(kRounds);
    // A long group may decode faster on frame threads, which then bound the picture's time.
    if (!codec.intraOnly && codec.hasFrameThreads) {
      benchmark::RegisterBenchmark((name + "/Random/Frames").c_str(), Random, codec, LimitLoop::Threads::kFrames)
          ->Iterations(kRounds);
    }
    benchmark::RegisterBenchmark((name + "/Forward").c_str(), Forward, codec)->Iterations(kRounds);
    benchmark::RegisterBenchmark((name + "/Reverse").c_str(), Reverse, codec)->Iterations(kRounds);
    benchmark::RegisterBenchmark((name + "/Open").c_str(), OpenToFirstPicture, codec)->Iterations(codec.opens);
    benchmark::RegisterBenchmark((name + "/Memory").c_str(), Memory, codec)->Iterations(1);
  }
  return 0;
}();

}  // namespace
}  // namespace drevo::bench
