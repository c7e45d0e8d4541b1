// Our MXF source context against bare calls of FFmpeg's demuxer.
#include "compare.h"
#include "mxf/mxf_context.h"
#include "support/clip.h"

namespace drevo::bench {
namespace {

/// Without the probing that decoding needs as well, to give FFmpeg's demuxer its best time.
AVFormatContextPtr OpenBare(const test::Path& clip) {
  AVFormatContext* context = nullptr;
  avformat_open_input(&context, clip.c_str(), nullptr, nullptr);
  return AVFormatContextPtr(context, {.opened = true});
}

void MxfPackets(benchmark::State& state, const test::ClipRecipe& recipe) {
  const test::Path clip = test::MakeClip(recipe);
  const ComPtr<MContextMXF> source = MContextMXF::Create();
  // Returning before Compare leaves the benchmark without rounds or counters.
  if (Failed(source->Open(clip.u16string(), nullptr))) return state.SkipWithError("cannot open the clip");
  // Both sides are opened before the timing, so a turn holds just the seek to the start and the
  // reading.
  const AVFormatContextPtr bare = OpenBare(clip);
  Compare(
      state,
      [&] {
        // The turn before read to the end, so each side first goes back to the start. Reading then
        // stops at the first failure, which is how the end shows.
        source->Seek(0, AVSEEK_FLAG_BACKWARD, true);
        for (ComPtr<MPacket> packet; Succeeded(source->ReadPacket(packet, 0));) continue;
      },
      [&] {
        av_seek_frame(bare.get(), 0, 0, AVSEEK_FLAG_BACKWARD);
        const AVPacketPtr packet = MakeAVPacket();
        while (av_read_frame(bare.get(), packet.get()) >= 0) av_packet_unref(packet.get());
      });
}

// Equal minimum and maximum rates ask for a constant 50 Mbit/s, about 62 MB of video in the 10
// seconds of 250 pictures at 25 a second.
constexpr char kLongGop50[] = "-c:v mpeg2video -bf 2 -b:v 50M -minrate 50M -maxrate 50M -bufsize 17M -c:a pcm_s24le";
BENCHMARK_CAPTURE(MxfPackets, mpeg2_8_tracks, test::ClipRecipe{"a.mxf", kLongGop50, 250, 640, 360, "25", 0, 1, 8});
BENCHMARK_CAPTURE(MxfPackets, dv, test::ClipRecipe{"a.mxf", "-c:v dvvideo", 250, 720, 576, "25", 0, 2});

void MxfOpenTenMinutes(benchmark::State& state) {
  // Tiny pictures keep the essence small while the count stays high: 600 seconds at the source's
  // default 25 a second make 15,000.
  const test::Path clip = test::MakeWithFfmpeg(
      "ten_minutes.mxf", "-f lavfi -i testsrc=s=64x64 -f lavfi -i anullsrc=r=48000:cl=mono -t 600 -bf 2");
  // A trial open reports a failure here, since the timed ones ignore their results.
  if (Failed(MContextMXF::Create()->Open(clip.u16string(), nullptr)))
    return state.SkipWithError("cannot open the clip");
  // Neither side keeps what it opened, so closing is part of the time.
  Compare(
      state, [&] { MContextMXF::Create()->Open(clip.u16string(), nullptr); }, [&] { OpenBare(clip); });
}
BENCHMARK(MxfOpenTenMinutes);

}  // namespace
}  // namespace drevo::bench
