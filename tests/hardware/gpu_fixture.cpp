/*
 * Prepares the software adapter before each test, checks afterwards that it saw no violation and
 * got everything back, and makes the clips and reference submissions to compare with. The adapter
 * is one shared object, so what one step leaves in it is seen by the next. SubmittedByFFmpeg
 * therefore empties the list of pictures as it takes it.
 */
#include "hardware/gpu_fixture.h"

#include <mfxcommon.h>

#include "decoders/bitstream/packet_constructor.h"
#include "decoders/ffmpeg/ffmpeg_decoder.h"
#include "props/props.h"

namespace drevo::test {

void OnGpu::SetUp() {
  gpu = {.implementations = {MFX_IMPL_HARDWARE_ANY, MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI, MFX_IMPL_HARDWARE,
                             MFX_IMPL_SOFTWARE},
         .cudaDevices = {{}}};
}

void OnGpu::TearDown() {
  EXPECT_EQ(gpu.violations, std::vector<std::string>());
  EXPECT_EQ(gpu.liveObjects, 0);
}

Path H264Clip(const std::string& name, const std::string& options, int width) {
  return MakeClip({.name = name,
                   .options = "-c:v libx264 -threads 1 -g 12 -x264-params open-gop=1:scenecut=0:b-adapt=0 " + options,
                   .frames = 40,
                   .width = width});
}

void TeachHeader(const DemuxedStream& stream) {
  const AVCodecParameters& parameters = *stream.Stream().codecpar;
  if (parameters.codec_id != AV_CODEC_ID_H264) return;
  PacketConstructorPtr constructor;
  MBlobBitstream header;
  ASSERT_EQ(CreatePacketConstructorForFormat(parameters, constructor), S_OK);
  ASSERT_EQ(constructor->SetHeader(ExtradataOf(parameters), header, false), S_OK);
  // The key is the width rounded up to a multiple of 16: widths 152 and 160 share an entry, and
  // the later header replaces the earlier.
  TheGpu().h264Headers[FFALIGN(parameters.width, 16)].assign(header.GetData().begin(), header.GetData().end());
}

std::vector<VaPicture> SubmittedByFFmpeg(const DemuxedStream& stream, DecodedFrames* frames) {
  const XMLNodePtr options = CreateNode(u"options");
  Set(options, u"decoder.dxva2", 1);
  const auto decoder = MDecoderFFM::Create(options, MDecoderFFM::Threads::kOne);
  DecodedFrames decoded = DecodeAll(*decoder, stream.packets);
  if (frames) *frames = std::move(decoded);
  return std::exchange(TheGpu().pictures, {});
}

}  // namespace drevo::test
