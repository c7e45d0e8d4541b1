// Random, forward and reverse access through the built module, codec by codec, on 1080-line clips of 150 frames.
//
// A random picture is held against the least code that seeks and decodes one picture, with slice threads (which give
// it at once) and with frame threads (which give it once all threads are busy); forward play against the bare forward
// loop; reverse play against our own forward play. Opening and the first picture, and the memory that play takes, are
// held against the bare loop with FFmpeg's own choice of threads.

#include <malloc.h>

#include <random>
#include <span>

#include "bare_loop.h"
#include "compare.h"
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
  const char* options;
  bool intraOnly = true;
  /// FFmpeg decodes DV with slice threads alone.
  bool hasFrameThreads = true;
  /// Random requests a round; JPEG 2000 takes a quarter of a second a picture.
  int requests = 100;
  /// Opens a round; FFmpeg's frame threads take seconds to close on JPEG 2000.
  int opens = 11;
};

constexpr Codec kCodecs[] = {
    {"ProRes", "access_prores.mov", "-c:v prores -profile:v 2"},
    {"DNxHD", "access_dnxhd.mov", "-c:v dnxhd -b:v 120M"},
    {"DV100", "access_dv100.mov", "-s 1440x1080 -c:v dvvideo", true, false},
    {"DV25", "access_dv25.mov", "-s 720x576 -pix_fmt yuv420p -c:v dvvideo", true, false},
    {"MJPEG", "access_mjpeg.mov", "-c:v mjpeg -pix_fmt yuvj422p -q:v 3"},
    {"JPEG2000", "access_j2k.mov", "-c:v jpeg2000 -pix_fmt yuv422p", true, true, 20, 5},
    {"H.264", "access_h264.mp4",
     "-c:v libx264 -pix_fmt yuv420p -preset fast -g 50 -bf 3 -sc_threshold 0 -b:v 12M -x264-params b-adapt=0", false},
    {"MPEG-2", "access_mpeg2.mov", "-c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -b:v 50M", false},
    {"HEVC", "access_hevc.mp4",
     "-c:v libx265 -pix_fmt yuv420p -preset fast -x265-params log-level=none:keyint=50:min-keyint=50:bframes=3 "
     "-b:v 8M",
     false},
};

/// Noise gives the decoders the work that a camera's pictures would.
Path ClipOf(const Codec& codec) {
  const std::string source = test::NumberedVideoSource(1920, 1080, "25") + ",format=yuv422p,noise=alls=6:allf=t";
  return test::MakeWithFfmpeg(
      codec.file, "-f lavfi -i " + test::Quote(source) + " -frames:v " + std::to_string(kFrames) + " " + codec.options);
}

/// The same requests in every run, so that runs compare.
std::vector<int> RandomIndexes(int count) {
  std::vector<int> indexes(count);
  std::ranges::generate(indexes, [random = std::minstd_rand(28)]() mutable { return random() % kFrames; });
  return indexes;
}

/// `threads` picks the baseline; times are per request. The two take turns every few requests, so that both meet the
/// same load on a shared machine.
void Random(benchmark::State& state, const Codec& codec, BareLoop::Threads threads) {
  constexpr int kTurn = 10;
  const Path clip = ClipOf(codec);
  const std::vector<int> indexes = RandomIndexes(codec.requests);
  Host host;
  Open(host, clip);
  BareLoop bare(clip, threads);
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
  CompareForward(state, clip, kFrames);
}

/// The baseline is our own forward play.
void Reverse(benchmark::State& state, const Codec& codec) {
  const Path clip = ClipOf(codec);
  Host backwards, forwards;
  Open(backwards, clip);
  Open(forwards, clip);
  Compare(
      state, [&] { PlayThrough(backwards, kFrames, true); }, [&] { PlayThrough(forwards, kFrames, false); });
}

void OpenToFirstPicture(benchmark::State& state, const Codec& codec) { CompareOpen(state, ClipOf(codec)); }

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
      Open(host, clip);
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
      BareLoop bare(clip);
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
    if (codec.intraOnly) {
      benchmark::RegisterBenchmark((name + "/Random/Slices").c_str(), Random, codec, BareLoop::Threads::kSlices)
          ->Iterations(kRounds);
    }
    if (codec.hasFrameThreads) {
      benchmark::RegisterBenchmark((name + "/Random/Frames").c_str(), Random, codec, BareLoop::Threads::kFrames)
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
