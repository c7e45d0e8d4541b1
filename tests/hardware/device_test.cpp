// Our decoders on a fake of the device interface, for what VA-API never offers and what FFmpeg does otherwise.

#include <va/va.h>

#include "decoders/dxva/h264_decoder.h"
#include "decoders/dxva/h264_records.h"
#include "decoders/dxva/mpeg2_decoder.h"
#include "decoders/dxva/result_text.h"
#include "decoders/dxva/surface_frame.h"
#include "decoders/dxva/va_device.h"
#include "hardware/gpu_fixture.h"
#include "hardware/h264_writer.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

using enum h264::Structure;

// Pictures are told apart by the number in shows rather than by pixels, and locks counts the locks
// still open. The pitch is 32 whatever the size or format.
struct FakeSurface : DxvaSurface {
  using DxvaSurface::DxvaSurface;
  HRESULT Lock(LockedSurface& locked) override {
    ++locks;
    locked = {bytes, 32};
    return S_OK;
  }
  void Unlock() override { --locks; }

  int shows = -1;  ///< The number of the picture last submitted to it.
  int locks = 0;
  uint8_t bytes[512];
};

// Answers the decoders from plain fields that a test sets beforehand, and keeps what is submitted.
// A picture's number is its index in submitted; BeginFrame writes it to the target surface, and
// Blt passes it on to the surface that is shown.
struct FakeDevice : DxvaDevice {
  using Submission = std::map<BufferType, Bytes>;

  struct Decoder : DxvaDecoder {
    Decoder(FakeDevice& device, std::span<const DxvaSurfacePtr> targets) : device(device), targets(targets) {}
    HRESULT BeginFrame(int surface) override {
      // A refusal returns before anything is recorded, so a refused picture takes no number. With
      // 2 here, two calls fail and the third succeeds.
      if (device.pendingAnswers-- > 0) return E_PENDING;
      static_cast<FakeSurface&>(*targets[surface]).shows = device.submitted.size();
      device.submitted.emplace_back();
      return S_OK;
    }
    HRESULT SubmitBuffer(BufferType type, ByteSpan bytes) override {
      // Goes to the picture that the last successful BeginFrame opened. A second buffer of the
      // same type replaces the first.
      device.submitted.back()[type].assign(bytes.begin(), bytes.end());
      return S_OK;
    }
    HRESULT Execute() override { return S_OK; }
    HRESULT EndFrame() override { return S_OK; }

    FakeDevice& device;
    std::span<const DxvaSurfacePtr> targets;
  };

  struct Processor : DxvaProcessor {
    HRESULT Blt(DxvaSurface& target, Time time, ImageRect, std::span<const VideoSample> samples) override {
      // Neighbouring samples may be passed along, but the one that starts at the requested time
      // gives its number. Such a sample must be among them.
      const auto sample = std::ranges::find(samples, time, &VideoSample::start);
      static_cast<FakeSurface&>(target).shows = static_cast<FakeSurface*>(sample->surface)->shows;
      return S_OK;
    }
  };

  // Reading the flag clears it, so a loss is reported once and the next check succeeds.
  HRESULT CheckState() override { return std::exchange(lost, false) ? E_FAIL : S_OK; }
  HRESULT CreateSurfaces(const VideoDesc& video, SurfaceUse, size_t count, std::vector<DxvaSurfacePtr>& made) override {
    while (count-- > 0) made.push_back(std::make_shared<FakeSurface>(video.size, video.format));
    return S_OK;
  }
  std::vector<GUID> DecoderModes() override { return modes; }
  std::vector<uint32_t> RenderTargets(const GUID&) override { return formats; }
  std::vector<DecodeConfig> Configurations(const GUID&, const VideoDesc&) override { return configs; }
  HRESULT CreateDecoder(const GUID& mode, const VideoDesc& video, const DecodeConfig& config,
                        std::span<const DxvaSurfacePtr> targets, std::unique_ptr<DxvaDecoder>& decoder) override {
    decoders.emplace_back(mode, video.format, config.slices);
    decoder = std::make_unique<Decoder>(*this, targets);
    return S_OK;
  }
  std::vector<ProcessorCaps> Processors(const VideoDesc&) override { return processors; }
  HRESULT CreateProcessor(size_t, const VideoDesc&, std::unique_ptr<DxvaProcessor>& processor) override {
    processor = std::make_unique<Processor>();
    return S_OK;
  }

  template <class Record>
  Record Read(size_t picture, BufferType type, size_t index = 0) {
    const ByteSpan bytes = ByteSpan(submitted.at(picture).at(type)).subspan(index * sizeof(Record), sizeof(Record));
    return RecordOf<Record>({bytes.begin(), bytes.end()});
  }

  std::vector<GUID> modes = {kModeMpeg2And1, kModeH264E};
  std::vector<uint32_t> formats = {kFourccNV12};
  std::vector<DecodeConfig> configs = {{.slices = SliceFormat::kLong}};
  std::vector<ProcessorCaps> processors = {{.deinterlaceTechnology = 1, .renderTargets = {kFourccNV12, kFourccYV12}}};
  int pendingAnswers = 0;
  bool lost = false;

  std::vector<std::tuple<GUID, uint32_t, SliceFormat>> decoders;
  std::vector<Submission> submitted;
};

class OwnDecoder : public OnGpu {
 protected:
  HRESULT Decode(const std::vector<WrittenPicture>& pictures, uint32_t references = 4) {
    return h264.DecodePacket(WriteH264(pictures, 0, references), {});
  }
  /// The numbers of all pictures delivered, which are all still held.
  std::vector<int> Shown(CDXVA2DecoderBase& decoder) {
    while (decoder.Drain() == S_OK) continue;
    // Deliveries pile up over the whole test, so a second call repeats the earlier numbers before
    // the new ones.
    std::vector<int> numbers;
    for (const DecodedPicture& picture : delivered)
      numbers.push_back(static_cast<FakeSurface&>(*picture.surface).shows);
    return numbers;
  }
  DXVA_PicParams_H264 Parameters(size_t picture) {
    return device->Read<DXVA_PicParams_H264>(picture, BufferType::kPictureParameters);
  }
  static std::vector<WrittenPicture> Sequence(uint32_t frames) {
    std::vector<WrittenPicture> pictures = {{'D', kFrame, 0, 0}};
    for (uint32_t frame = 1; frame < frames; ++frame) pictures.push_back({'P', kFrame, frame, 2 * frame});
    return pictures;
  }

  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  std::vector<DecodedPicture> delivered;
  CDXVA2DecoderBase::Sink sink = [this](DecodedPicture picture) {
    delivered.push_back(std::move(picture));
    return S_OK;
  };
  // Declared last because it is built from device and sink. Destruction runs in reverse, so the
  // decoder goes before the list that its sink appends to.
  CDXVA2H264Decoder h264{device, sink};
};

TEST_F(OwnDecoder, TheDriversOrderPicksModeAndFormatAndShortSlicesWin) {
  // H264F is the first mode that fits and YV12 the first format. Among configurations order does
  // not decide: the last one wins over the long slices before it, and the next test shows that the
  // first kind is refused.
  device->modes = {kModeHevcMain, kModeH264F, kModeH264E};
  device->formats = {kSurfaceP010, kFourccYV12, kFourccUYVY};
  device->configs = {
      {kModeMpeg1, SliceFormat::kShort}, {.slices = SliceFormat::kLong}, {.slices = SliceFormat::kShort}};
  ASSERT_EQ(Decode(Sequence(2)), S_OK);
  ASSERT_EQ(Decode(Sequence(2)), S_OK);
  EXPECT_EQ(device->decoders, (std::vector{std::tuple(kModeH264F, kFourccYV12, SliceFormat::kShort)}));
  // Two little-endian 32-bit numbers and a 16-bit one: offset 0, size 128, then 0. The size
  // includes the padding to a multiple of 128.
  EXPECT_EQ(device->submitted[0][BufferType::kSliceControl], (Bytes{0, 0, 0, 0, 128, 0, 0, 0, 0, 0}));

  PictureBuffers buffers;
  EXPECT_EQ(buffers.AddSliceData(Bytes(253, 1), /*isLast=*/true).size, 384u);
}

TEST_F(OwnDecoder, RefusesADeviceWithoutAUsableConfigurationOrProcessor) {
  const ProcessorCaps good = device->processors[0];
  // Each of the four differs from the good one in a single property, so E_FAIL proves that each
  // such property rules a processor out. The fifth shows that a failed opening is tried again with
  // the next packet.
  device->processors = {good, good, good, good};
  device->processors[0].isHardware = false;
  device->processors[1].deinterlaceTechnology = 0x200;
  device->processors[2].renderTargets = {kFourccUYVY};
  device->processors[3].backwardSamples = 10;
  EXPECT_EQ(Decode(Sequence(1)), E_FAIL);
  device->processors.push_back(good);
  EXPECT_EQ(Decode(Sequence(1)), S_OK);

  device->configs = {{kModeMpeg1, SliceFormat::kShort}, {}};
  EXPECT_EQ(h264.OpenStream({.codec_id = AV_CODEC_ID_H264}, {}), E_FAIL);
  EXPECT_EQ(h264.OpenStream({.codec_id = AV_CODEC_ID_HEVC}, {}), E_NOTIMPL);
}

TEST_F(OwnDecoder, WaitsForABusyAdapterAndOutlivesALostOne) {
  device->pendingAnswers = 2;
  EXPECT_EQ(Decode(Sequence(2)), S_OK);
  // The decoder gives up on this picture before the 100 refusals run out, and the next Decode uses
  // up the rest. Picture 2 is therefore the one with frame number 3, and it gets the surface that
  // the refused one gave back.
  device->pendingAnswers = 100;
  EXPECT_EQ(Decode({{'P', kFrame, 2, 4}}), E_PENDING);
  EXPECT_EQ(Decode({{'P', kFrame, 3, 6}}), S_OK);
  EXPECT_EQ(Shown(h264), (std::vector{0, 1, 2}));
  EXPECT_EQ(Parameters(2).currPic.Surface(), 2);

  // The replacement decoder has no references, so the 'P' picture is passed over without an error.
  // Number 3 is the 'I' picture after it, as intraPic confirms.
  device->lost = true;
  EXPECT_EQ(Decode({{'P', kFrame, 4, 8}, {'I', kFrame, 5, 10}}), S_OK);
  EXPECT_EQ(device->decoders.size(), 2u);
  EXPECT_EQ(Shown(h264), (std::vector{0, 1, 2, 3}));
  EXPECT_TRUE(Parameters(3).intraPic);
}

TEST_F(OwnDecoder, HoldsPicturesBackAndKeepsThemForAProcessorThatNeedsSeveral) {
  device->processors[0].backwardSamples = device->processors[0].forwardSamples = 1;
  ASSERT_EQ(Decode(Sequence(14)), S_OK);
  EXPECT_TRUE(delivered.empty());  // Twelve wait in the queue, and two in the processor.
  // That makes 44 pictures. The first has no neighbour before it and the last none after it, so 42
  // come out, from 1 to 42.
  ASSERT_EQ(Decode(Sequence(30)), S_OK);
  const std::vector<int> shown = Shown(h264);
  ASSERT_EQ(shown.size(), 42u);
  for (int i = 0; i < 42; ++i) EXPECT_EQ(shown[i], i + 1);
}

TEST_F(OwnDecoder, PicturesLeaveEarlyWhenSurfacesRunOut) {
  std::vector<WrittenPicture> pictures = Sequence(16);
  // Sixteen reference frames stay in use while these twelve, with counts 31 to 42, wait to be
  // shown. All 28 must still come out, in rising order.
  for (uint32_t i = 0; i < 12; ++i) pictures.push_back({'p', kFrame, 16, 31 + i});
  ASSERT_EQ(Decode(pictures, 16), S_OK);
  const std::vector<int> shown = Shown(h264);
  EXPECT_EQ(shown.size(), 28u);
  EXPECT_TRUE(std::ranges::is_sorted(shown));
}

TEST_F(OwnDecoder, AResetOfTheCountsDropsAllReferencesAndKeepsTheOrder) {
  ASSERT_EQ(Decode({{'D', kFrame, 0, 0},
                    {'P', kFrame, 1, 8},
                    {'P', kFrame, 2, 12, 1, {}, {5}},
                    {'P', kFrame, 1, 4},
                    {'b', kFrame, 2, 2}}),
            S_OK);
  // Counts start from 65536 in this decoder, until the reset takes that base away for the pictures
  // that follow.
  EXPECT_EQ(Parameters(2).currFieldOrderCnt[0], 65536 + 12);
  const DXVA_PicParams_H264 after = Parameters(3);
  // Operation 5 in the marking of picture 2 turns it into frame 0 with count 12 - 12 = 0 and drops
  // the references before it. Picture 3 sees that one reference, whose two fields give the flags
  // 3.
  EXPECT_EQ(std::tuple(after.currFieldOrderCnt[0], after.usedForReferenceFlags, after.frameNumList[0],
                       after.fieldOrderCntList[0][0]),
            std::tuple(4, 3u, 0, 0));
  // Picture 4 with count 2 goes before picture 3 with count 4, but both stay behind picture 2,
  // although its count was 12.
  EXPECT_EQ(Shown(h264), (std::vector{0, 1, 2, 4, 3}));
}

TEST_F(OwnDecoder, OnlyAnIdrPictureVouchesForWhatIsShownBeforeIt) {
  ASSERT_EQ(Decode({{'D', kFrame, 0, 4}, {'b', kFrame, 1, 2}}), S_OK);
  EXPECT_EQ(Shown(h264), (std::vector{1, 0}));
  h264.Flush();
  // Decoding resumes at the 'I' picture. The 'B' picture is shown before it and may refer to what
  // the flush removed, so it is not even submitted: number 3 is already the 'P' picture.
  ASSERT_EQ(Decode({{'I', kFrame, 7, 30}, {'B', kFrame, 8, 28}, {'P', kFrame, 9, 34}}), S_OK);
  EXPECT_EQ(Shown(h264), (std::vector{1, 0, 2, 3}));
}

TEST_F(OwnDecoder, ALongTermFrameOutlivesTheWindowUnderItsIndex) {
  std::vector<WrittenPicture> pictures = Sequence(12);
  // Operation 4 with 3 allows the long-term indices 0 to 2, and operation 6 gives this picture
  // index 2.
  pictures[1].marking = {4, 3, /**/ 6, 2};
  ASSERT_EQ(Decode(pictures), S_OK);
  const DXVA_PicParams_H264 last = Parameters(11);
  EXPECT_EQ(last.refFrameList[0].bits, PicEntry::kFlag | 1);
  // The long-term frame is listed by its index 2, not by its frame number 1. It fills one of four
  // places, which leaves three for frames 8, 9 and 10.
  EXPECT_EQ(last.frameNumList, (std::array<uint16_t, 16>{2, 8, 9, 10}));
}

TEST_F(OwnDecoder, MissingFramesKeepTheirPlacesInTheWindowAndTheLists) {
  ASSERT_EQ(Decode({{'D', kFrame, 0, 0}, {'P', kFrame, 1, 2}, {'P', kFrame, 5, 10, 4}}), S_OK);
  // Frame numbers 2, 3 and 4 were skipped. They push frame 0 out of the window of four, so frame 1
  // alone is reported, with a bit for each of its fields.
  EXPECT_EQ(Parameters(2).usedForReferenceFlags, 3u);
  const auto slice = device->Read<DXVA_Slice_H264_Long>(2, BufferType::kSliceControl);
  std::vector<int> list;
  for (const PicEntry entry : std::span(slice.refPicList[0], 5)) list.push_back(entry.bits);
  // From the latest frame down: 127 in the places of frames 4, 3 and 2, then surface 1 for frame
  // 1. The fifth entry lies past the four in use.
  EXPECT_EQ(list, (std::vector{127, 127, 127, 1, 255}));
}

TEST_F(OwnDecoder, AFieldPairsOnlyWithItsPartner) {
  ASSERT_EQ(Decode({{'D', kTopField, 0, 0}}), S_OK);
  // The next bottom field has frame number 0 as well, so the flush is what keeps it from joining
  // this top field.
  h264.Flush();
  ASSERT_EQ(
      Decode({{'P', kFrame, 9, 0}, {'I', kBottomField, 0, 1}, {'i', kTopField, 1, 4}, {'i', kBottomField, 1, 5}}, 0),
      S_OK);
  // The 'P' frame is skipped after the flush, so the 'I' field is number 1 and stays alone in its
  // frame. The two 'i' fields share frame number 1 and one surface, which shows the later number,
  // 3.
  EXPECT_EQ(Shown(h264), (std::vector{1, 3}));
  EXPECT_EQ(delivered[0].fieldOrder, FieldOrder::kBottomFirst);
  EXPECT_FALSE(Parameters(2).refPic);
  EXPECT_EQ(Parameters(3).usedForReferenceFlags, 2u);
  // 0xE5 is 1110 0101 in binary, and H.264 requires the top bit of a unit's header to be zero.
  EXPECT_EQ(h264.DecodePacket(Bytes{0, 0, 1, 0xE5, 0x88}, {}), E_UNEXPECTED);
}

TEST_F(OwnDecoder, DamagedStreamsDoNoHarm) {
  std::vector<WrittenPicture> pictures = Sequence(3);
  pictures.push_back({'B', kTopField, 3, 3, 4, {0, 1, 2, 0}, {4, 2, 3, 1, 0, 1, 0}});
  pictures.push_back({'P', kBottomField, 3, 3, 4, {1, 3}, {2, 0, 6, 1, 5}});
  for (const uint32_t orderType : {0, 1}) {
    CDXVA2H264Decoder onVa(CreateVaDevice(), [](DecodedPicture) { return S_OK; });
    // Results are ignored, since a damaged stream may fail or pass. TearDown checks that the
    // adapter saw no violation and got everything back.
    ForEachMutation(WriteH264(pictures, orderType), [&](ByteSpan bytes) { onVa.DecodePacket(bytes, {}); },
                    {.count = 600});
    // Makes sure that enough damaged streams get as far as the adapter, and empties the list for
    // the next order type.
    EXPECT_GT(std::exchange(gpu.pictures, {}).size(), 600u);
  }
  for (const Path& clip :
       {H264Clip("clip.mp4", "-x264-params cqm=jvt"), MakeClip({.name = "clip.mpg", .options = "-c:v mpeg2video"})}) {
    const DemuxedStream stream = Demux(clip);
    AVCodecParameters& parameters = *stream.Stream().codecpar;
    CDXVA2MPEG2Decoder mpeg2(device, sink);
    CDXVA2DecoderBase& decoder =
        parameters.codec_id == AV_CODEC_ID_H264 ? static_cast<CDXVA2DecoderBase&>(h264) : mpeg2;
    const Extradata header(ExtradataOf(parameters));
    ForEachMutation(header.Bytes(), [&](ByteSpan bytes) {
      SetExtradata(parameters, bytes);
      decoder.OpenStream(parameters, {});
      decoder.DecodePacket(stream.packets[0]->Payload(), {});
    });
    // The same decoder must open again once the good header is back. From here on the packet is
    // damaged instead.
    SetExtradata(parameters, header.Bytes());
    ASSERT_EQ(decoder.OpenStream(parameters, {}), S_OK);
    ForEachMutation(stream.packets[0]->Payload(), [&](ByteSpan bytes) { decoder.DecodePacket(bytes, {}); });
  }
}

TEST_F(OwnDecoder, Mpeg2IsSubmittedAsFFmpegDoes) {
  std::string matrix = "8";
  // Gives 8, 11, 12 and so on up to 73, all different, so an entry in the wrong place shows.
  for (int i = 1; i < 64; ++i) matrix += "," + std::to_string(10 + i);
  const DemuxedStream stream = Demux(
      MakeClip({.name = "clip.ts",
                .options = "-c:v mpeg2video -g 12 -bf 2 -flags +ildct+ilme -top 1 -dc 9 -ps 60 -inter_matrix " + matrix,
                .width = 720}));
  DecodedFrames frames;
  const std::vector<VaPicture> theirs = SubmittedByFFmpeg(stream, &frames);

  CDXVA2MPEG2Decoder mpeg2(device, sink);
  ASSERT_EQ(mpeg2.OpenStream(*stream.Stream().codecpar, {}), S_OK);
  for (const ComPtr<MPacket>& packet : stream.packets) ASSERT_EQ(mpeg2.DecodePacket(packet->Payload(), {}), S_OK);
  std::vector<int> order;
  for (const ComPtr<MFrameFFM>& frame : frames) order.push_back(frame->Av().data[0][0]);
  EXPECT_EQ(Shown(mpeg2), order);
  EXPECT_EQ(delivered.at(0).fieldOrder, FieldOrder::kTopFirst);

  ASSERT_EQ(device->submitted.size(), theirs.size());
  // Both sides choose surfaces on their own, so references are compared through this map. An index
  // of -1 means no reference.
  std::map<int, VASurfaceID> asTheirs = {{-1, VA_INVALID_SURFACE}};
  for (size_t i = 0; i < theirs.size() && !HasFailure(); ++i) {
    const auto ours = device->Read<DXVA_PictureParameters>(i, BufferType::kPictureParameters);
    const auto va = RecordOf<VAPictureParameterBufferMPEG2>(theirs[i].parameters);
    const mpeg2::PictureHeader& header = ours.header;
    EXPECT_EQ(asTheirs.at(ours.forwardReference), va.forward_reference_picture);
    EXPECT_EQ(asTheirs.at(ours.backwardReference), va.backward_reference_picture);
    // Four codes of four bits each: {{1, 2}, {3, 4}} gives 0x1234.
    EXPECT_EQ(header.fCode[0][0] << 12 | header.fCode[0][1] << 8 | header.fCode[1][0] << 4 | header.fCode[1][1],
              va.f_code);
    EXPECT_EQ(header.intraDcPrecision, va.picture_coding_extension.bits.intra_dc_precision);
    EXPECT_EQ(header.framePredFrameDct, va.picture_coding_extension.bits.frame_pred_frame_dct);
    // Entered after the references are compared, because the surface may have held an earlier
    // picture until now.
    asTheirs[ours.decodedPicture] = theirs[i].surface;

    const auto matrices = RecordOf<VAIQMatrixBufferMPEG2>(theirs[i].matrix);
    EXPECT_EQ(device->submitted[i][BufferType::kQuantMatrix],
              Bytes(matrices.intra_quantiser_matrix, matrices.intra_quantiser_matrix + 256));
    for (size_t s = 0; s < theirs[i].slices.size(); ++s) {
      const auto slice = device->Read<DXVA_SliceInfo>(i, BufferType::kSliceControl, s);
      const auto vaSlice = RecordOf<VASliceParameterBufferMPEG2>(theirs[i].slices[s]);
      EXPECT_EQ(std::tuple(slice.horizontalPosition, slice.verticalPosition, slice.macroblockBitOffset,
                           slice.quantiserScaleCode),
                std::tuple(vaSlice.slice_horizontal_position, vaSlice.slice_vertical_position,
                           vaSlice.macroblock_offset, uint32_t(vaSlice.quantiser_scale_code)));
    }
  }
}

TEST(AttachSurface, FindsThePlanesAndKeepsTheSurfaceLocked) {
  // Eight luma rows of 32 bytes end at 256, and four chroma rows of 16 end at 320. YV12 stores its
  // chroma planes the other way round, so data[1] is the later one. Formats with a single plane
  // give 0 for both offsets.
  const std::tuple<uint32_t, AVPixelFormat, int, int> cases[] = {
      {kFourccNV12, AV_PIX_FMT_NV12, 256, 0},      {kFourccI420, AV_PIX_FMT_YUV420P, 256, 320},
      {kFourccYV12, AV_PIX_FMT_YUV420P, 320, 256}, {kFourccUYVY, AV_PIX_FMT_UYVY422, 0, 0},
      {kSurfaceA8R8G8B8, AV_PIX_FMT_BGRA, 0, 0},   {kSurfaceX8R8G8B8, AV_PIX_FMT_BGR0, 0, 0},
  };
  for (const auto& expected : cases) {
    const auto surface = std::make_shared<FakeSurface>(ImageSize{8, 8}, std::get<0>(expected));
    AVFramePtr frame = MakeAVFrame();
    // The image has two rows fewer than the surface, but the planes must be found from the
    // surface's height: 8 * 32 = 256, not 6 * 32 = 192.
    ASSERT_EQ(AttachSurface(*frame, surface, {8, 6}), S_OK);
    const auto offset = [&](int plane) { return frame->data[plane] ? frame->data[plane] - surface->bytes : 0; };
    EXPECT_EQ(std::tuple(surface->format, frame->format, offset(1), offset(2)), expected);
    EXPECT_EQ(frame->height, 6);
    EXPECT_EQ(surface->locks, 1);
    // Freeing the frame is what unlocks the surface.
    frame.reset();
    EXPECT_EQ(surface->locks, 0);
  }
  EXPECT_EQ(AttachSurface(*MakeAVFrame(), std::make_shared<FakeSurface>(ImageSize{8, 8}, kFourccV210), {8, 8}),
            kErrUnsupportedFormat);
}

TEST(ResultText, NamesFailuresOnly) {
  EXPECT_EQ(FormatHResultText(E_OUTOFMEMORY), "HRESULT: 0x8007000e Description: \"Out of memory\"");
  EXPECT_TRUE(TraceHResult(kErrBusy).starts_with("->HRESULT: 0x800700aa FUNCTION: \""));
  EXPECT_EQ(TraceHResult(S_FALSE), "");
}

}  // namespace
}  // namespace drevo::test
