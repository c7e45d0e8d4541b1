// Reading a file's packets through the FFmpeg source context, against a bare `av_read_frame` loop.
#include "compare.h"
#include "reader/sources/ffmpeg/ffmpeg_context.h"
#include "support/clip.h"

namespace drevo::bench {
namespace {

constexpr uint32_t kReadLimitMs = 1000;

void ReadPackets(benchmark::State& state, const char* name, const char* encoding) {
  const test::Path clip = test::MakeClip(
      {.name = name, .options = encoding, .frames = 250, .width = 1280, .height = 720, .audioChannels = 2});
  const ComPtr<MContextFMM> source = MContextFMM::Create();
  AVFormatContext* bare = nullptr;
  // The bare open is tried only once the source has opened. If it fails, FFmpeg leaves the pointer
  // null, so there is nothing to close on this return.
  if (Failed(source->Open(clip.u16string(), nullptr)) ||
      avformat_open_input(&bare, clip.c_str(), nullptr, nullptr) < 0) {
    return state.SkipWithError("cannot open the clip");
  }
  const AVFormatContextPtr owner(bare, {.opened = true});
  // Probing reads into the file, so it is done here, outside the timed loops.
  avformat_find_stream_info(bare, nullptr);

  Compare(
      state,
      [&] {
        // The round before left the source at the end of the clip.
        source->Seek(0, AVSEEK_FLAG_BACKWARD, true);
        for (ComPtr<MPacket> packet; Succeeded(source->ReadPacket(packet, kReadLimitMs));) continue;
      },
      [&] {
        // Some demuxers refuse to seek by bytes and return a negative value; for those, a seek to
        // timestamp 0 follows.
        if (av_seek_frame(bare, -1, 0, AVSEEK_FLAG_BYTE) < 0) av_seek_frame(bare, -1, 0, AVSEEK_FLAG_BACKWARD);
        for (const AVPacketPtr packet = MakeAVPacket(); av_read_frame(bare, packet.get()) >= 0;) {
          // Each read gives the packet a new reference, which must be dropped before the packet is
          // used again.
          av_packet_unref(packet.get());
        }
      });
}

constexpr char kBroadcast[] = "-c:v mpeg2video -bf 2 -b:v 25M -minrate 25M -maxrate 25M -bufsize 8M -c:a mp2";
constexpr char kSmallPackets[] = "-c:v libx264 -preset ultrafast -crf 40 -c:a aac";
BENCHMARK_CAPTURE(ReadPackets, ts, "packets.ts", kBroadcast);
BENCHMARK_CAPTURE(ReadPackets, mov, "packets.mov", kBroadcast);
BENCHMARK_CAPTURE(ReadPackets, small_mp4, "packets.mp4", kSmallPackets);

}  // namespace
}  // namespace drevo::bench
