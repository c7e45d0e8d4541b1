// The whole product, through the built module, on 1080-line clips.

#include <malloc.h>

#include <random>

#include "bare_loop.h"
#include "compare.h"
#include "play.h"
#include "support/clip.h"
#include "support/command.h"
#include "support/http_server.h"
#include "system/host.h"

namespace drevo::bench {
namespace {

using test::Host;
using test::Path;

constexpr int kFrames = 250;

constexpr char kH264[] = "-c:v libx264 -pix_fmt yuv420p -preset fast -g 50 -sc_threshold 0 -b:v 12M";

/// Noise gives the decoders the work that a camera's pictures would.
Path HdClip(const std::string& name, const std::string& codec) {
  const std::string source = test::NumberedVideoSource(1920, 1080, "25") + ",format=yuv422p,noise=alls=6:allf=t";
  return test::MakeWithFfmpeg(
      name, "-f lavfi -i " + test::Quote(source) + " -frames:v " + std::to_string(kFrames) + " " + codec);
}

Path LongGopClip() { return HdClip("h264.mp4", kH264); }

/// A thin stream, so that an hour of it is no burden.
Path RepeatedClip(int seconds) {
  const Path part = test::MakeClip({.name = "thin.mp4",
                                    .options = "-c:v libx264 -preset fast -g 50 -b:v 200k",
                                    .frames = kFrames,
                                    .width = 1920,
                                    .height = 1080});
  return test::MakeWithFfmpeg(
      "repeated.mp4", "-stream_loop " + std::to_string(seconds / 10 - 1) + " -i " + test::Quote(part) + " -c copy");
}

struct Footprint {
  double peak = 0;    ///< Above the process's size before the open.
  double growth = 0;  ///< Of that peak, after the first tenth of the frames.
};

/// `open` gives the function that takes the next frame.
template <class Open>
Footprint FootprintOf(int frames, Open open) {
  malloc_trim(0);
  const double before = ResidentMegabytes();
  const auto next = open();
  double peak = 0, early = 0;
  for (int i = 0; i < frames; ++i) {
    Require(next());
    peak = std::max(peak, ResidentMegabytes() - before);
    if (i == frames / 10) early = peak;
  }
  return {peak, peak - early};
}

/// It comes first, because the module keeps a pool of pictures that other benchmarks would have filled.
void Memory(benchmark::State& state) {
  constexpr int kLongRun = 20'000;
  const Path clip = RepeatedClip(3600);
  for (auto _ : state) {
    const Footprint bare =
        FootprintOf(kLongRun, [&] { return [loop = std::make_unique<BareLoop>(clip)] { return loop->Next(); }; });
    const Footprint ours = FootprintOf(kLongRun, [&] {
      auto host = std::make_unique<Host>();
      Open(*host, clip);
      return [host = std::move(host)] { return host->Next().result == S_OK; };
    });
    state.counters["ours_MB"] = ours.peak;
    state.counters["baseline_MB"] = bare.peak;
    state.counters["growth_MB"] = ours.growth;
  }
}

void Forward(benchmark::State& state, const char* name, const std::string& codec) {
  const Path clip = HdClip(name, codec);
  CompareForward(state, clip, kFrames);
}

/// Small pictures, so that the sound's share of the work shows: its decoding, placing and cutting into blocks.
void ForwardWithSound(benchmark::State& state) {
  const std::string pictures = test::NumberedVideoSource(320, 180, "25");
  const Path clip = test::MakeWithFfmpeg(
      "sound.mp4", "-f lavfi -i " + test::Quote(pictures) +
                       " -f lavfi -i anoisesrc=c=pink:r=48000:seed=1 -ac 6 -frames:v " + std::to_string(kFrames) +
                       " -shortest -c:v libx264 -preset fast -g 50 -c:a aac");
  CompareForward(state, clip, kFrames);
}

/// Raw DV, whose sound comes inside its frames.
void ForwardDvWithSound(benchmark::State& state) {
  const std::string pictures = test::NumberedVideoSource(1920, 1080, "25") + ",format=yuv422p,noise=alls=6:allf=t";
  const Path clip = test::MakeWithFfmpeg(
      "sound.dv", "-f lavfi -i " + test::Quote(pictures) + " -f lavfi -i anoisesrc=c=pink:r=48000:seed=1 -ac 2 -t " +
                      std::to_string(kFrames / 25) + " -s 720x576 -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -f dv");
  CompareForward(state, clip, kFrames);
}

/// The baseline is our own forward play.
void Reverse(benchmark::State& state) {
  Host backwards, forwards;
  Open(backwards, LongGopClip());
  Open(forwards, LongGopClip());
  Compare(
      state, [&] { PlayThrough(backwards, kFrames, true); }, [&] { PlayThrough(forwards, kFrames, false); });
}

/// Segments of a second from a server on loopback. The baseline is our own play of the same media from a local file.
void Dash(benchmark::State& state) {
  const Path clip = HdClip("short_gop.mp4", kH264 + std::string(" -g 25"));
  const Path manifest = test::MakeWithFfmpeg("a.mpd", "-i " + test::Quote(clip) + " -c copy -seg_duration 1");
  const test::HttpServer server(manifest.parent_path());
  Host remote, local;
  Open(remote, server.Url("a.mpd"));
  Open(local, clip);
  Compare(
      state, [&] { PlayThrough(remote, kFrames, false); }, [&] { PlayThrough(local, kFrames, false); });
}

/// The baseline is the same play in this process.
void ThroughServer(benchmark::State& state) {
  Host remote, local;
  Require(remote.OpenReader(LongGopClip(), "external_process=true") == S_OK);
  Open(local, LongGopClip());
  Compare(
      state, [&] { PlayThrough(remote, kFrames, false); }, [&] { PlayThrough(local, kFrames, false); });
}

void RandomAccess(benchmark::State& state) {
  std::vector<int> indexes(20);
  std::ranges::generate(indexes, [random = std::minstd_rand()]() mutable { return random() % kFrames; });
  Host host;
  Open(host, LongGopClip());
  BareLoop bare(LongGopClip());
  Compare(
      state,
      [&] {
        for (const int index : indexes) Require(host.AtIndex(index).Number() == index);
      },
      [&] {
        for (const int index : indexes) bare.At(index);
      });
}

void OpenToFirstFrame(benchmark::State& state, int seconds) { CompareOpen(state, RepeatedClip(seconds)); }

/// 1080 lines of H.264 with sound, as a playout server shuttles through it. On noise, x264 chooses P pictures alone,
/// every one a reference; `bPictures` has it put three B pictures between them, two of which nothing refers to.
Path LongGopClipWithSound(bool bPictures = false) {
  const std::string source = test::NumberedVideoSource(1920, 1080, "25") + ",format=yuv422p,noise=alls=6:allf=t";
  const std::string codec = kH264 + std::string(bPictures ? " -x264-params b-adapt=0:bframes=3" : "");
  return test::MakeWithFfmpeg(bPictures ? "h264_b_aac.mp4" : "h264_aac.mp4",
                              "-f lavfi -i " + test::Quote(source) +
                                  " -f lavfi -i anoisesrc=c=pink:r=48000 -ac 2 -frames:v " + std::to_string(kFrames) +
                                  " -shortest " + codec + " -c:a aac");
}

/// The file object pushing the whole clip at `rate` to its receiver, from the end in its direction to the other,
/// each frame checked by its number.
class Shuttle {
 public:
  static constexpr double kBeyondTheEnd = kFrames / 25.0 + 1;  ///< Seconds.

  Shuttle(const Path& clip, const std::string& options, double rate) : rate_(rate) {
    Require(host_.OpenPlayer(clip, "out_point.mode=eof " + options) == S_OK);
    Require(host_.player->SetRate(rate) == S_OK || rate == 1);
  }
  void Play() {
    const int step = rate_ > 4 || rate_ < 0 ? static_cast<int>(std::lround(std::abs(rate_))) : 1;
    host_.player->SetPosition(rate_ < 0 ? kBeyondTheEnd : 0, 0);
    Require(host_.player->Play() == S_OK);
    const std::vector<test::Delivery> frames = host_.receiver.TakeToEnd();
    host_.player->Stop();
    Require(!frames.empty() && std::ssize(frames) >= (kFrames - 1) / step);
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
      const int number = rate_ < 0 ? kFrames - 1 - step * static_cast<int>(i) : step * static_cast<int>(i);
      Require(frames[i].Number() == number);
    }
  }

 private:
  Host host_;
  double rate_;
};

/// Play at a rate that steps, against play of every frame of the same stretch in the same direction, in the mode
/// that `options` chooses.
void Stepped(benchmark::State& state, const std::string& options, double rate, bool bPictures = false) {
  Shuttle stepped(LongGopClipWithSound(bPictures), options, rate);
  Shuttle everyFrame(LongGopClipWithSound(bPictures), options, rate < 0 ? -1 : 1);
  // The first rounds after an open take up to twice as long as those after them, as the process first holds a round's
  // frames: with the older mode's three rounds, the side that plays first had two such rounds in its median.
  stepped.Play();
  everyFrame.Play();
  Compare(
      state, [&] { stepped.Play(); }, [&] { everyFrame.Play(); });
}

constexpr int kRounds = 7;
/// The older mode seeks for every frame backwards: a round of 250 frames of 1080 lines takes it most of a minute.
constexpr int kOlderModeRounds = 3;

BENCHMARK(Memory)->Name("Product/Memory")->Iterations(1);
BENCHMARK_CAPTURE(Forward, , "h264.mp4", kH264)->Name("Product/Forward/H.264")->Iterations(kRounds);
BENCHMARK_CAPTURE(Forward, , "mpeg2.mov", "-c:v mpeg2video -g 12 -bf 2 -b:v 50M")
    ->Name("Product/Forward/MPEG-2")
    ->Iterations(kRounds);
BENCHMARK_CAPTURE(Forward, , "prores.mov", "-c:v prores -profile:v 2")
    ->Name("Product/Forward/ProRes")
    ->Iterations(kRounds);
BENCHMARK_CAPTURE(Forward, , "dnxhd.mov", "-c:v dnxhd -b:v 120M")->Name("Product/Forward/DNxHD")->Iterations(kRounds);
BENCHMARK_CAPTURE(Forward, , "mjpeg.mov", "-c:v mjpeg -pix_fmt yuvj422p -q:v 3")
    ->Name("Product/Forward/MJPEG")
    ->Iterations(kRounds);
BENCHMARK_CAPTURE(Forward, , "dv25.mov", "-s 720x576 -pix_fmt yuv420p -c:v dvvideo")
    ->Name("Product/Forward/DV25")
    ->Iterations(kRounds);
BENCHMARK_CAPTURE(Forward, , "dv100.mov", "-s 1440x1080 -c:v dvvideo")
    ->Name("Product/Forward/DV100")
    ->Iterations(kRounds);
BENCHMARK(ForwardWithSound)->Name("Product/Forward/Sound")->Iterations(kRounds);
BENCHMARK(ForwardDvWithSound)->Name("Product/Forward/DV25 with sound")->Iterations(kRounds);
BENCHMARK(Reverse)->Name("Product/Reverse")->Iterations(kRounds);
BENCHMARK(Dash)->Name("Product/DASH")->Iterations(kRounds);
BENCHMARK(ThroughServer)->Name("Product/Server")->Iterations(kRounds);
BENCHMARK(RandomAccess)->Name("Product/RandomAccess")->Iterations(kRounds);
BENCHMARK_CAPTURE(Stepped, , "", 3)->Name("Product/Stepped/3")->Iterations(kRounds);
BENCHMARK_CAPTURE(Stepped, , "", 5)->Name("Product/Stepped/5")->Iterations(kRounds);
BENCHMARK_CAPTURE(Stepped, , "", 8)->Name("Product/Stepped/8")->Iterations(kRounds);
BENCHMARK_CAPTURE(Stepped, , "", 5, true)->Name("Product/Stepped/B pictures/5")->Iterations(kRounds);
BENCHMARK_CAPTURE(Stepped, , "", 8, true)->Name("Product/Stepped/B pictures/8")->Iterations(kRounds);
BENCHMARK_CAPTURE(Stepped, , "", -3)->Name("Product/Stepped/-3")->Iterations(kRounds);
BENCHMARK_CAPTURE(Stepped, , "", -5)->Name("Product/Stepped/-5")->Iterations(kRounds);
BENCHMARK_CAPTURE(Stepped, , "", -8)->Name("Product/Stepped/-8")->Iterations(kRounds);
// Backwards above file.max_reverse_rate each frame is sought; set higher, each step's run is decoded ahead.
BENCHMARK_CAPTURE(Stepped, , "file.max_reverse_rate=12", -3)->Name("Product/Stepped/-3 ahead")->Iterations(kRounds);
BENCHMARK_CAPTURE(Stepped, , "file.max_reverse_rate=12", -8)->Name("Product/Stepped/-8 ahead")->Iterations(kRounds);
BENCHMARK_CAPTURE(Stepped, , "stravex=false", 3)->Name("Product/Stepped/older mode/3")->Iterations(kOlderModeRounds);
BENCHMARK_CAPTURE(Stepped, , "stravex=false", 5)->Name("Product/Stepped/older mode/5")->Iterations(kOlderModeRounds);
BENCHMARK_CAPTURE(Stepped, , "stravex=false", 8)->Name("Product/Stepped/older mode/8")->Iterations(kOlderModeRounds);
BENCHMARK_CAPTURE(Stepped, , "stravex=false", 5, true)
    ->Name("Product/Stepped/older mode/B pictures/5")
    ->Iterations(kOlderModeRounds);
BENCHMARK_CAPTURE(Stepped, , "stravex=false", 8, true)
    ->Name("Product/Stepped/older mode/B pictures/8")
    ->Iterations(kOlderModeRounds);
BENCHMARK_CAPTURE(Stepped, , "stravex=false", -3)->Name("Product/Stepped/older mode/-3")->Iterations(kOlderModeRounds);
BENCHMARK_CAPTURE(Stepped, , "stravex=false", -5)->Name("Product/Stepped/older mode/-5")->Iterations(kOlderModeRounds);
BENCHMARK_CAPTURE(Stepped, , "stravex=false", -8)->Name("Product/Stepped/older mode/-8")->Iterations(kOlderModeRounds);
BENCHMARK_CAPTURE(OpenToFirstFrame, , 10)->Name("Product/Open/10s")->Iterations(41);
BENCHMARK_CAPTURE(OpenToFirstFrame, , 3600)->Name("Product/Open/1h")->Iterations(41);

}  // namespace
}  // namespace drevo::bench
