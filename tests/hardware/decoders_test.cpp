// Every hardware decoder against software decoding, and the choice between them.

#include <mfxcommon.h>

#include "decoders/decoder_choice.h"
#include "decoders/nvidia/cuvid_session.h"
#include "decoders/quicksync/sdk_session.h"
#include "hardware/gpu_fixture.h"
#include "props/props.h"
#include "system/host.h"

namespace drevo::test {
namespace {

// Decodes generated clips through each hardware route and compares the frames with those of
// software decoding. A Route pairs the option that turns a decoder on with the text it must
// report. Chosen opens a decoder by such options, Summary makes its frames comparable, and
// ExpectSameAsSoftware puts both to work, also across seeks. Tests set the fields of `gpu` before
// they open a decoder, to take abilities away or make reads fail. Those near the end go through
// Host and so cover the module as a whole.
struct Route {
  const char* option;
  const char* acceleration;
};
constexpr Route kNvidia = {"decoder.nvidia=true", "NVidia decoder"};
constexpr Route kSystemMemory = {"decoder.quicksync=1", "QuickSync(HW, system memory)"};
constexpr Route kVideoMemory = {"decoder.quicksync=2", "QuickSync(HW, video memory)"};
constexpr Route kSdkSoftware = {"decoder.quicksync=3", "QuickSync(SW)"};
constexpr Route kOwnH264 = {"decoder.gpu264=true", "DXVA2"};
constexpr Route kFFmpeg = {"decoder.dxva2=1", "DXVA2_ModeH264_E(NV12)"};
constexpr const char* kAllOn = "decoder.nvidia=true decoder.quicksync=2 decoder.gpu264=true decoder.dxva2=1";

/// The decoder that these options choose for a stream.
struct Chosen {
  // Splits text such as "decoder.nvidia=true decoder.quicksync=2" into pairs at '=' and white
  // space, and sets each as an option. An empty text sets none, which the tests use to get plain
  // software decoding.
  Chosen(const DemuxedStream& stream, const std::string& text) {
    std::istringstream words(text);
    for (std::string name, value; std::getline(words >> std::ws, name, '=') >> value;) {
      Set(options, Wide(name), std::string_view(value));
    }
    const ChosenDecoder chosen = ChooseDecoder(stream.Stream().codecpar->codec_id, options, [&](MDecoderBase& open) {
      // The index goes in as its bitwise complement, so 0 becomes -1 and 1 becomes -2.
      return open.Open(stream.source, ~stream.index);
    });
    EXPECT_EQ(chosen.result, S_OK);
    decoder = chosen.decoder;
    // As the holder of a track publishes it once the open of its source may.
    decoder->PublishOpen();
  }
  // Gives "absent" when no decoder has written the entry, which is how the tests recognize
  // software decoding.
  std::string Acceleration() const { return Narrow(Get(options, u"info::hw_acceleration", u"absent")); }

  XMLNodePtr options = CreateNode(u"options");
  ComPtr<MDecoderBase> decoder;
};

/// One line for each frame, whether its chroma is planar or not.
std::vector<std::string> Summary(const DecodedFrames& frames) {
  std::vector<std::string> lines;
  for (const ComPtr<MFrameFFM>& frame : frames) {
    const AVFrame& picture = frame->Av();
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
    std::string samples;
    for (int c = 0; c < 3; ++c) {
      // The descriptor hides the layout. In NV12 both chroma components lie in plane 1 with step
      // 2, V one byte after U; in planar 4:2:0 they have planes 1 and 2 with step 1. Equal
      // pictures therefore give equal strings.
      const AVComponentDescriptor& component = format->comp[c];
      // Chroma is read at half size, rounded up, so a picture of 160x120 adds 80x60 for each
      // chroma component. One byte is taken for each sample, which fits 8-bit 4:2:0 only.
      for (int y = 0; y < AV_CEIL_RSHIFT(picture.height, c > 0); ++y) {
        const uint8_t* row = picture.data[component.plane] + y * picture.linesize[component.plane] + component.offset;
        for (int x = 0; x < AV_CEIL_RSHIFT(picture.width, c > 0); ++x) samples += row[x * component.step];
      }
    }
    std::ostringstream line;
    // The scan is two digits: 00 for progressive, 10 for bottom field first, 11 for top field
    // first. The field order of a progressive picture is left out, so that a difference there does
    // not count.
    line << picture.pts << '+' << picture.pkt_duration << ' ' << picture.width << 'x' << picture.height << " scan "
         << picture.interlaced_frame << (picture.interlaced_frame && picture.top_field_first) << " primaries "
         << picture.color_primaries << " #" << std::hash<std::string>()(samples);
    lines.push_back(line.str());
  }
  return lines;
}

/// As they come after a seek to the second key frame.
Packets FromSecondKeyFrame(const Packets& packets) {
  // The search begins at the second packet, so the key frame that opens the clip is passed over. A
  // clip without another one leaves `rest` empty, and at(0) throws.
  Packets rest(std::find_if(packets.begin() + 1, packets.end(), [](auto& packet) { return packet->IsKeyFrame(); }),
               packets.end());
  // The packets are shared with the caller's list, which is decoded again later. Changing the
  // sequence without a clone would change that list too.
  rest.at(0) = rest.at(0)->Clone();
  rest[0]->sequence = 0;
  return rest;
}

void ExpectSameAsSoftware(const Path& clip, const Route& route) {
  SCOPED_TRACE(clip.filename().string() + " " + route.option);
  const DemuxedStream stream = Demux(clip);
  TeachHeader(stream);
  const Chosen software(stream, ""), hardware(stream, route.option);
  const Packets seek = FromSecondKeyFrame(stream.packets);
  for (const Chosen* chosen : {&software, &hardware}) chosen->decoder->SetUserValue(kSecond);

  const std::vector<std::string> all = Summary(DecodeAll(*software.decoder, stream.packets));
  // Without this, software and hardware could lose the same pictures and still agree.
  ASSERT_EQ(all.size(), stream.packets.size());
  EXPECT_EQ(Summary(DecodeAll(*hardware.decoder, stream.packets)), all);
  // Equal pixels alone would also come from a silent fall back to software, so the name of the
  // decoder is checked as well.
  EXPECT_EQ(hardware.Acceleration(), route.acceleration);

  // Once after a drain, and once with pictures in flight.
  const std::vector<std::string> tail = Summary(DecodeAll(*software.decoder, seek));
  EXPECT_EQ(Summary(DecodeAll(*hardware.decoder, seek)), tail);
  // The frames of these seven packets are thrown away. If a picture from before the seek leaked
  // out afterwards, the summary would no longer equal `tail`.
  Feed(*hardware.decoder, std::span(stream.packets).first(7));
  EXPECT_EQ(Summary(DecodeAll(*hardware.decoder, seek)), tail);
}

// Key frames are at most 12 frames apart, so 30 frames are sure to hold the second one that
// FromSecondKeyFrame needs.
Path Clip(const std::string& name, const std::string& codec) {
  return MakeClip({.name = name, .options = "-g 12 -threads 1 -c:v " + codec, .frames = 30});
}
Path HevcClip(const std::string& options = "") {
  return Clip("hevc.mp4", "libx265 -x265-params log-level=none:pools=none " + options);
}
// Interlaced coding with the bottom field first, so the scan digits in Summary have something to
// tell apart.
Path Mpeg2Clip() { return Clip("mpeg2.ts", "mpeg2video -bf 2 -flags +ildct -top 0"); }

TEST_F(OnGpu, H264EqualsSoftwareOnEveryPath) {
  const Path clips[] = {H264Clip("clip.mp4", "-color_primaries bt709"),
                        H264Clip("interlaced.ts", "-flags +ildct -top 0")};
  for (const Path& clip : clips) {
    for (const Route& route : {kNvidia, kSystemMemory, kVideoMemory, kSdkSoftware, kOwnH264, kFFmpeg}) {
      ExpectSameAsSoftware(clip, route);
    }
    // From here on vaDeriveImage refuses. The interlaced clip is thus read without derived images,
    // where the first clip could use them.
    gpu.derivesImages = false;
  }
}

TEST_F(OnGpu, OtherCodecsEqualSoftware) {
  for (const Path& clip : {HevcClip(), Mpeg2Clip()}) {
    for (const Route& route : {kNvidia, kVideoMemory}) ExpectSameAsSoftware(clip, route);
  }
  for (const Path& clip :
       {Clip("mpeg1.mkv", "mpeg1video"), Clip("mpeg4.mp4", "mpeg4 -bf 2"),
        Clip("vp8.webm", "libvpx -deadline realtime"), Clip("vp9.mp4", "libvpx-vp9 -deadline realtime")}) {
    // Only the NVidia route is asked for these codecs. The Media SDK double knows AVC and HEVC,
    // and takes any other codec for MPEG-2.
    ExpectSameAsSoftware(clip, kNvidia);
  }
}

TEST_F(OnGpu, ASizeChangeInTheStreamLosesNoPicture) {
  DemuxedStream stream = Demux(H264Clip("small.ts"));
  // The offset puts the larger clip's times ten seconds later, so they go on rising where the two
  // clips are joined.
  const DemuxedStream larger = Demux(H264Clip("large.ts", "-output_ts_offset 10", 320));
  TeachHeader(stream);
  TeachHeader(larger);
  larger.packets[0]->sequence = 1;
  stream.packets.insert(stream.packets.end(), larger.packets.begin(), larger.packets.end());

  const std::vector<std::string> expected = Summary(DecodeAll(*Chosen(stream, "").decoder, stream.packets));
  // Two clips of 40 frames each; the check fails if the software decoder itself loses pictures at
  // the change of size.
  ASSERT_EQ(expected.size(), 80u);
  for (const Route& route : {kNvidia, kOwnH264, kFFmpeg}) {
    // Cleared for each route, so that back() below is a pool of this route and not one left by the
    // route before.
    gpu.pools.clear();
    EXPECT_EQ(Summary(DecodeAll(*Chosen(stream, route.option).decoder, stream.packets)), expected) << route.option;
    EXPECT_EQ(gpu.pools.back().width, 320);
    // Takes the record and leaves it empty for the next route. NVidia decodes without libva and
    // leaves no pictures there. Comparing the option pointers works because each Route in the list
    // is a copy that holds the same pointer.
    EXPECT_EQ(std::exchange(gpu.pictures, {}).size(), route.option == kNvidia.option ? 0u : 80u);
  }
}

TEST_F(OnGpu, AStreamWithoutTimesComesOutInOrderAndWithoutTimes) {
  const DemuxedStream stream = Demux(H264Clip("closed.mp4", "-x264-params open-gop=0:b-adapt=0"));
  TeachHeader(stream);
  // Must be decoded before the loops below, which take the times off the very packets it reads.
  const DecodedFrames expected = DecodeAll(*Chosen(stream, "").decoder, stream.packets);
  // The expected frames lose their times only after decoding, so their order still comes from a
  // stream that had them.
  for (const ComPtr<MFrameFFM>& frame : expected) frame->Av().pts = kNoTime;
  for (const ComPtr<MPacket>& packet : stream.packets) packet->Av().pts = packet->Av().dts = AV_NOPTS_VALUE;

  for (const Route& route : {kNvidia, kSystemMemory, kOwnH264}) {
    const Chosen chosen(stream, route.option);
    chosen.decoder->SetUserValue(kSecond);
    EXPECT_EQ(Summary(DecodeAll(*chosen.decoder, stream.packets)), Summary(expected)) << route.option;
  }
}

TEST_F(OnGpu, APictureThatCannotBeReadIsAFailure) {
  const DemuxedStream stream = Demux(H264Clip());
  gpu.readsFail = true;
  for (const Route& route : {kNvidia, kVideoMemory, kOwnH264, kFFmpeg}) {
    const Chosen chosen(stream, route.option);
    int failures = 0;
    for (const ComPtr<MPacket>& packet : stream.packets) {
      ComPtr<MFrameFFM> frame;
      // A decoder may hold pictures back, so an early packet can succeed without a frame. Hence
      // one failure is enough, but no packet at all may bring out a frame.
      failures += Failed(chosen.decoder->Decode(packet, frame));
      EXPECT_FALSE(frame) << route.option;
    }
    EXPECT_GT(failures, 0) << route.option;
  }
}

TEST_F(OnGpu, TheChoiceFallsThroughInOrder) {
  const DemuxedStream stream = Demux(H264Clip());
  // Each choice must also decode the whole clip, so a decoder that opens but then loses pictures
  // does not count as a good choice.
  const auto accelerationOf = [&](const char* options) {
    const Chosen chosen(stream, options);
    EXPECT_EQ(DecodeAll(*chosen.decoder, stream.packets).size(), 40u);
    return chosen.Acceleration();
  };
  // 4 is not a mode that turns QuickSync on, so the stream stays with software.
  EXPECT_EQ(accelerationOf("decoder.quicksync=4"), "absent");
  EXPECT_EQ(accelerationOf(kAllOn), kNvidia.acceleration);
  // From here each step takes something away or changes it, and the changes add up, so the order
  // of the steps matters.
  gpu.cudaDevices.clear();
  gpu.implementations = {MFX_IMPL_HARDWARE, MFX_IMPL_SOFTWARE};
  EXPECT_EQ(accelerationOf(kAllOn), kVideoMemory.acceleration);
  // MFXInit matches exactly, so 0x404 is refused and plain MFX_IMPL_HARDWARE is asked next. The
  // list also shows that the two choices before this one never asked the SDK.
  EXPECT_EQ(gpu.implementationsAsked, (std::vector<int>{0x404, MFX_IMPL_HARDWARE}));
  // Without a render node there is no display, which a hardware session needs and a software
  // session does not.
  gpu.hasRenderNode = false;
  EXPECT_EQ(accelerationOf(kAllOn), kSdkSoftware.acceleration);
  // A header that reports P010 rules out the SDK too, and libva is still out of reach.
  gpu.headerIsTenBit = true;
  EXPECT_EQ(accelerationOf(kAllOn), "absent");
  // With no SDK implementation left, the ten-bit header no longer matters; the render node is
  // back, so the decoder on libva gets its turn.
  gpu.implementations.clear();
  gpu.hasRenderNode = true;
  EXPECT_EQ(accelerationOf(kAllOn), kOwnH264.acceleration);
  // vaGetConfigAttributes now refuses every profile, which leaves only software.
  gpu.decodesAnything = false;
  EXPECT_EQ(accelerationOf(kAllOn), "absent");
}

TEST_F(OnGpu, DeepAndWideH264IsLeftToSoftware) {
  for (const std::string format : {"yuv420p10le", "yuv422p"}) {
    const DemuxedStream stream = Demux(H264Clip("deep.mp4", "-pix_fmt " + format));
    const Chosen chosen(stream, kAllOn);
    EXPECT_EQ(PixelsOf(DecodeAll(*chosen.decoder, stream.packets)),
              PixelsOf(DecodeAll(*Chosen(stream, "").decoder, stream.packets)));
    EXPECT_EQ(chosen.Acceleration(), "absent");

    // When the container does not tell, the headers do.
    stream.Stream().codecpar->format = AV_PIX_FMT_NONE;
    EXPECT_EQ(Chosen(stream, kOwnH264.option).Acceleration(), "absent");
    if (format != "yuv422p") continue;
    ComPtr<MFrameFFM> frame;
    const Chosen nvidia(stream, kNvidia.option);
    // With the format unknown, the NVidia decoder opens and refuses only while decoding. Which
    // packet brings the error is left open; any_of stops at the first.
    EXPECT_TRUE(std::ranges::any_of(
        stream.packets, [&](auto& packet) { return nvidia.decoder->Decode(packet, frame) == kErrUnsupportedFormat; }));
  }
}

TEST_F(OnGpu, FFmpegGetsThePoolThatTheCodecNeeds) {
  // The clips are 160x120. H.264 and MPEG-2 pools round that up to multiples of 16, giving
  // 160x128, and HEVC pools to multiples of 128, giving 256x128.
  const struct {
    Path clip;
    const char* acceleration;
    SurfacePool pool;
    AVPixelFormat format;
  } cases[] = {
      {H264Clip(), kFFmpeg.acceleration, {160, 128, 20}, AV_PIX_FMT_NV12},
      {Mpeg2Clip(), "DXVA2_ModeMPEG2_VLD(NV12)", {160, 128, 6}, AV_PIX_FMT_NV12},
      {HevcClip(), "DXVA2_ModeHEVC_VLD_Main(NV12)", {256, 128, 20}, AV_PIX_FMT_NV12},
      {HevcClip("-pix_fmt yuv420p10le"), "DXVA2_ModeHEVC_VLD_Main10(P010)", {256, 128, 20}, AV_PIX_FMT_P010},
  };
  // The case is taken by value, because pool.count is raised below.
  for (auto [clip, acceleration, pool, format] : cases) {
    gpu.pools.clear();
    const DemuxedStream stream = Demux(clip);
    const Chosen chosen(stream, kFFmpeg.option);
    const DecodedFrames frames = DecodeAll(*chosen.decoder, stream.packets);
    ASSERT_EQ(frames.size(), stream.packets.size());
    EXPECT_EQ(chosen.Acceleration(), acceleration);
    const AVFrame& picture = frames[0]->Av();
    // Frames come out at the size of the picture, not at the padded size of the pool.
    EXPECT_EQ(std::tuple(picture.width, picture.height, picture.format), std::tuple(160, 120, format));

    const AVCodecContext& context = *chosen.decoder->GetCodecContext();
    // With frame threads the pool grows by one surface for each thread: 20 surfaces and 4 threads
    // make 24.
    if (context.active_thread_type & FF_THREAD_FRAME) pool.count += context.thread_count;
    EXPECT_EQ(gpu.pools, std::vector{pool});
  }
}

TEST_F(OnGpu, NvidiaTakesTheBestDeviceAndSizesItsPool) {
  const DemuxedStream stream = Demux(H264Clip());
  // In the first case the products of the second and third numbers are 10000, 12000 and 11000, so
  // device 1 wins. In the second a slower 7 beats a faster 6, and the fastest device is passed
  // over for the 2 in its fourth place. When all devices have that 2, as in the last case, device
  // 0 is used.
  const std::pair<std::vector<CudaDevice>, int> cases[] = {
      {{{7, 10, 1000}, {7, 8, 1500}, {7, 11, 1000}}, 1},
      {{{6, 80, 2000}, {7, 2, 500}, {8, 80, 2000, 2}}, 1},
      {{{1, 30, 1000}, {2, 10, 1000}}, 1},       // 8 and 32 cores to a multiprocessor
      {{{8, 10, 1000}, {8, 8, 1000, 0, 6}}, 1},  // 64 and 128
      {{{7, 10, 1000, 2}, {8, 10, 1000, 2}}, 0},
  };
  for (const auto& [devices, best] : cases) {
    gpu.cudaDevices = devices;
    // Opening is enough to record the device, so the decoder is dropped at once.
    Chosen(stream, kNvidia.option);
    EXPECT_EQ(gpu.cudaDeviceUsed, best);
  }
  EXPECT_EQ(CountDecodeSurfaces({.coded_width = 720, .coded_height = 576}), 20);
  EXPECT_EQ(CountDecodeSurfaces({.coded_width = 1280, .coded_height = 720}), 18);
  EXPECT_EQ(CountDecodeSurfaces({.coded_width = 1920, .coded_height = 1080}), 10);
  // The stream's own minimum wins when it is larger: 17 instead of the 10 that this size gets by
  // itself.
  EXPECT_EQ(CountDecodeSurfaces({.min_num_decode_surfaces = 17, .coded_width = 1920, .coded_height = 1080}), 17);
}

TEST_F(OnGpu, QuickSyncAllocatorsCountShareAndRefuse) {
  mfxFrameAllocRequest request = {
      .Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE, .NumFrameMin = 3, .NumFrameSuggested = 4};
  request.Info.FourCC = MFX_FOURCC_NV12;
  request.Info.Width = request.Info.Height = 48;
  mfxFrameAllocResponse first = {}, shared = {}, internal = {};
  mfxFrameData data = {};

  MQSAllocatorSW heap;
  // The request does not name system memory yet, and the heap allocator serves nothing else.
  EXPECT_EQ(heap.Alloc(request, first), MFX_ERR_MEMORY_ALLOC);
  request.Type |= MFX_MEMTYPE_SYSTEM_MEMORY;
  ASSERT_EQ(heap.Alloc(request, first), MFX_ERR_NONE);
  EXPECT_EQ(first.NumFrameActual, 9);
  EXPECT_EQ(heap.Lock(data), MFX_ERR_NULL_PTR);
  EXPECT_EQ(heap.Free(first), MFX_ERR_NONE);
  EXPECT_EQ(heap.Free(first), MFX_ERR_UNDEFINED_BEHAVIOR);

  MQSAllocatorHW video(VaDisplay::Open());
  const mfxFrameAllocator& sdk = video.Callbacks();
  EXPECT_EQ(sdk.Alloc(sdk.pthis, nullptr, &first), MFX_ERR_UNDEFINED_BEHAVIOR);
  ASSERT_EQ(sdk.Alloc(sdk.pthis, &request, &first), MFX_ERR_NONE);
  // The same external request again gets the surfaces of the first and raises a count, so two
  // calls of Free are needed before they go.
  ASSERT_EQ(sdk.Alloc(sdk.pthis, &request, &shared), MFX_ERR_NONE);
  request.Type = MFX_MEMTYPE_INTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE;
  ASSERT_EQ(sdk.Alloc(sdk.pthis, &request, &internal), MFX_ERR_NONE);
  EXPECT_EQ(shared.mids, first.mids);
  // Internal frames get a set of their own. The 5 fits identifiers that run on from the four of
  // the first request, with none used up by the shared one.
  EXPECT_EQ(internal.mids[0], reinterpret_cast<mfxMemId>(5));

  // Copied out before any Free, so that mids need not be read after its response has been given
  // back.
  const mfxMemId id = first.mids[3];
  EXPECT_EQ(sdk.Free(sdk.pthis, &shared), MFX_ERR_NONE);
  // One of the two holders is left, so the surface can still be locked. After the second Free the
  // same identifier is invalid.
  EXPECT_EQ(sdk.Lock(sdk.pthis, id, &data), MFX_ERR_NONE);
  // The chroma samples are interleaved, so V begins one byte after U.
  EXPECT_EQ(data.V, data.U + 1);
  EXPECT_EQ(sdk.Unlock(sdk.pthis, id, &data), MFX_ERR_NONE);
  EXPECT_TRUE(!data.Y && !data.Pitch);
  EXPECT_EQ(sdk.Free(sdk.pthis, &first), MFX_ERR_NONE);
  EXPECT_EQ(sdk.Lock(sdk.pthis, id, &data), MFX_ERR_INVALID_HANDLE);
  request.Info.FourCC = MFX_FOURCC_UYVY;
  EXPECT_EQ(sdk.Alloc(sdk.pthis, &request, &first), MFX_ERR_UNSUPPORTED);
}

TEST(SdkBitstream, KeepsWhatIsPendingAndGrowsByHalf) {
  MQSBitstream bitstream;
  EXPECT_EQ(bitstream.GetData().data(), nullptr);
  Bytes bytes(100, 1);
  bytes[5] = 2;
  bitstream.Write(bytes);
  bitstream.Record().DataOffset = 5;
  bitstream.Record().DataLength = 95;
  bitstream.Write(Bytes(10, 3));
  // The 95 pending bytes and 10 new ones make 105, which is more than 100, so the buffer grows by
  // half to 150.
  EXPECT_EQ(bitstream.Record().MaxLength, 150u);
  const ByteSpan pending = bitstream.GetData();
  // Byte 0 is the 2 that stood at offset 5, byte 94 is the last of the old bytes and byte 95 the
  // first of the new.
  EXPECT_EQ(std::tuple(pending.size(), pending[0], pending[94], pending[95]), std::tuple(105u, 2, 1, 3));
}

TEST_F(OnGpu, TheModuleDeliversTheFrameAskedFor) {
  const Path clip = H264Clip("clip.mp4", "-color_primaries bt709");
  TeachHeader(Demux(clip));
  for (const Route& route : {kNvidia, kSystemMemory, kVideoMemory, kOwnH264, kFFmpeg}) {
    SCOPED_TRACE(route.option);
    Host host;
    ASSERT_EQ(host.OpenReader(clip, route.option), S_OK);
    EXPECT_EQ(NumbersOf(host.ReadOn(40)), Range(0, 40));
    // Mixes jumps back and forth, including from the last frame to the first, with one plain step
    // from 23 to 24.
    for (const int index : {11, 39, 0, 23, 24, 5}) EXPECT_EQ(host.AtIndex(index).Number(), index);
    EXPECT_EQ(host.Get("info::hw_acceleration"), route.acceleration);
  }
}

// Every open chooses anew, so a hardware decoder is gone from the next open on once its option is off.
TEST_F(OnGpu, AHardwareDecoderLastsOnlyWhileItsOptionIsOn) {
  const Path clip = H264Clip();
  TeachHeader(Demux(clip));
  for (const Route& route : {kNvidia, kVideoMemory, kOwnH264}) {
    SCOPED_TRACE(route.option);
    Host host;
    ASSERT_EQ(host.OpenReader(clip, route.option), S_OK);
    EXPECT_EQ(host.AtIndex(3).Number(), 3);
    EXPECT_EQ(host.Get("info::hw_acceleration"), route.acceleration);

    // Cuts the value off, so "decoder.quicksync=2" becomes "decoder.quicksync", which can then be
    // set to 0.
    const std::string option = std::string(route.option).substr(0, std::string(route.option).find('='));
    ASSERT_EQ(host.Set(option, "0"), S_OK);
    // The reload opens the file again, and with it the decoder is chosen anew. The frame read next
    // must still be right, and the entry for hardware must be gone.
    ASSERT_EQ(host.Set("_reload_file_", "1"), S_OK);
    EXPECT_EQ(host.AtIndex(7).Number(), 7);
    EXPECT_EQ(host.Get("info::hw_acceleration"), std::nullopt);
  }
}

TEST_F(OnGpu, TheModuleFallsBackToFFmpegWhereNoHardwareServes) {
  const auto expectSoftware = [](const Path& clip) {
    SCOPED_TRACE(clip.filename().string());
    Host host;
    ASSERT_EQ(host.OpenReader(clip, kAllOn), S_OK);
    EXPECT_EQ(NumbersOf(host.ReadOn(40)), Range(0, 40));
    EXPECT_EQ(host.AtIndex(17).Number(), 17);
    EXPECT_EQ(host.Get("info::hw_acceleration"), std::nullopt);
  };
  // Runs while the adapter still offers everything, so it is the ten-bit format that the decoders
  // refuse. The plain clip below is one they would take, and there the hardware itself is gone.
  expectSoftware(H264Clip("deep.mp4", "-pix_fmt yuv420p10le"));

  gpu.cudaDevices.clear();
  gpu.implementations.clear();
  gpu.hasRenderNode = false;
  expectSoftware(H264Clip());
}

}  // namespace
}  // namespace drevo::test
