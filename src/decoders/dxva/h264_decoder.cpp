/*
 * Splits packets into NAL units, and the parser calls back with each picture it has put together.
 * For a picture, the order count is worked out first, then a frame is opened or the open one
 * continued, the buffers are submitted, and the reference marking is brought up to date. That
 * marking has to follow the submission, which describes the references as they were before this
 * picture. Decoding waits for an entry point, and clearing the references makes it wait again.
 */
#include "decoders/dxva/h264_decoder.h"

#include <algorithm>

#include "decoders/dxva/h264_buffers.h"
#include "media/ffmpeg/stream_format.h"

namespace drevo {
namespace {

using namespace h264;

constexpr GUID kH264Modes[] = {kModeH264E, kModeH264F, kModeH264Intel};

bool IsEntryPoint(const CodedPicture& picture) {
  return picture.Header().idr ||
         std::ranges::any_of(picture.slices, [](const Slice& slice) { return slice.header.Kind() == SliceKind::kI; });
}

FieldOrder FieldOrderOf(const CodedPicture& picture, const FieldCounts& counts) {
  if (picture.sps.frameMbsOnly) return FieldOrder::kProgressive;
  const Structure structure = picture.Header().structure;
  // In a frame the lower count is shown first: counts of 10 and 9 mean bottom first, and equal
  // counts mean top first. A field picture gets here only when it opens a frame, so its own parity
  // is the answer.
  const bool bottomFirst = structure == kFrame ? counts[1] < counts[0] : structure == kBottomField;
  return bottomFirst ? FieldOrder::kBottomFirst : FieldOrder::kTopFirst;
}

}  // namespace

HRESULT CDXVA2H264Decoder::OpenStream(const AVCodecParameters& stream, AVRational frameRate) {
  if (stream.codec_id != AV_CODEC_ID_H264) return E_NOTIMPL;
  if (const HRESULT result = AttachStream(stream, frameRate, kH264Modes); Failed(result)) return result;
  if (const HRESULT result = ReadExtradata(ExtradataOf(stream)); Failed(result)) return result;
  const SpsRecord* sps = parser_.ActiveSps();
  // Without a parameter set in the extradata the device is set up at the first picture, as
  // `DecodePicture` also prepares for its sequence.
  return sps ? PrepareFor(*sps) : S_OK;
}

HRESULT CDXVA2H264Decoder::ReadExtradata(ByteSpan extradata) {
  constexpr size_t kShortestRecord = 7;
  if (extradata.size() < kShortestRecord) return S_OK;

  // Extradata is either a run of units behind start codes or an avcC record, which also tells how
  // long the length prefixes in the packets are.
  const std::optional<NalConfiguration> configuration =
      BeginsWithStartCode(extradata) ? NalConfiguration{.parameterSets = SplitAtStartCodes(extradata)}
                                     : ParseAvcC(extradata);
  if (!configuration) return E_INVALIDARG;
  splitter_ = NalSplitter(configuration->lengthSize);
  return parser_.Parse(configuration->parameterSets, [](const CodedPicture&) { return S_OK; });
}

HRESULT CDXVA2H264Decoder::PrepareFor(const SpsRecord& sps) {
  if (!sps.Is8Bit420()) return kErrUnsupportedFormat;
  return EnsureDecoder({
      .geometry = {sps.CodedSize(), sps.CropRect(), !sps.frameMbsOnly},
      .modes = kH264Modes,
      .frameRate = ReduceRatio(sps.vui.timeScale / 2, sps.vui.numUnitsInTick),
      .references = sps.maxNumRefFrames,
      .reorderDepth = std::max(8u, 16 - sps.maxNumRefFrames),
  });
}

HRESULT CDXVA2H264Decoder::DecodePacket(ByteSpan packet, PictureTimes times) {
  return parser_.Parse(splitter_.Split(packet),
                       [&](const CodedPicture& picture) { return DecodePicture(picture, times); });
}

HRESULT CDXVA2H264Decoder::DecodePicture(const CodedPicture& picture, PictureTimes times) {
  if (const HRESULT result = PrepareFor(picture.sps); Failed(result)) return result;
  if (!entryPoint_ && !IsEntryPoint(picture)) return S_OK;

  const SliceHeaderRecord& header = picture.Header();
  const PictureOrder order = counter_.Next(picture.sps, header);
  const bool isSecondField = CompletesOpenFrame(header);
  if (!isSecondField) {
    if (const HRESULT result = OpenFrame(picture, order, times); Failed(result)) return result;
  }

  // A reference into the open frame: losing the surface on a failed submission also keeps the
  // second field from being submitted.
  int& surface = openFrame_->surface;
  HRESULT submitted = S_OK;
  if (surface != kNoSurface) {
    FillH264Buffers({picture, surface, order.counts, references_.Frames(), ++submitted_}, GetSliceFormat(), buffers_);
    submitted = Submit(surface, buffers_);
    if (Failed(submitted)) surface = kNoSurface;
  }
  // A picture that is skipped or lost still moves the others among the references.
  references_.Mark(picture.sps, header, frameSerial_, surface, order.countsAfter);

  // The frame is closed even if its submission failed, so that the next picture starts afresh; the
  // submission's error is the one reported.
  const HRESULT closed = isSecondField || header.structure == kFrame ? CloseFrame() : S_OK;
  return Failed(submitted) ? submitted : closed;
}

bool CDXVA2H264Decoder::CompletesOpenFrame(const SliceHeaderRecord& header) const {
  // A second field has the opposite parity and the same frame number. Anything else opens a new
  // frame.
  return openFrame_ && header.structure == missingField_ && header.frameNum == openFrameNum_;
}

HRESULT CDXVA2H264Decoder::OpenFrame(const CodedPicture& picture, const PictureOrder& order, PictureTimes times) {
  if (const HRESULT result = CloseFrame(); Failed(result)) return result;  // A field that has stayed alone.

  const SliceHeaderRecord& header = picture.Header();
  references_.Prepare(picture.sps, header);
  if (!entryPoint_) entryPoint_ = header.idr ? OrderKey{} : order.key;

  // What is shown before an entry point that is no IDR picture refers to pictures that we have not seen.
  int surface = kNoSurface;
  if (order.key >= *entryPoint_) {
    if (const HRESULT result = TakeSurface(surface); Failed(result)) return result;
  }
  openFrame_ = {surface, times, FieldOrderOf(picture, order.counts), order.key};
  ++frameSerial_;
  // Taking the field away from the frame leaves the other field, and a whole frame leaves none.
  missingField_ = static_cast<Structure>(header.structure ^ kFrame);
  // A picture that resets the counts is treated as frame number 0 afterwards, and its second field
  // carries that number.
  openFrameNum_ = header.ResetsCounts() ? 0 : header.frameNum;
  return S_OK;
}

void CDXVA2H264Decoder::ClearReferences() {
  references_ = {};
  counter_ = {};
  // The next picture that is not an entry point is skipped rather than predicted from references
  // that are gone.
  entryPoint_.reset();
}

}  // namespace drevo
