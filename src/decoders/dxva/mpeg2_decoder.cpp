#include "decoders/dxva/mpeg2_decoder.h"

#include <utility>

#include "media/ffmpeg/stream_format.h"

namespace drevo {
namespace {

using namespace mpeg2;

constexpr GUID kMpeg1Modes[] = {kModeMpeg2And1, kModeMpeg1};
constexpr GUID kMpeg2Modes[] = {kModeMpeg2, kModeMpeg2And1};

// An interlaced sequence needs whole macroblock rows in each field, so its height is a multiple of
// 32. A height of 720 stays 720 if progressive and becomes 736 if not, which is 23 rows to a
// field.
ImageSize CodedSizeOf(const SequenceHeader& sequence) {
  return {FFALIGN(sequence.size.width, 16), FFALIGN(sequence.size.height, sequence.progressive ? 16 : 32)};
}

AVRational FrameRateOf(const SequenceHeader& sequence) {
  constexpr AVRational kRates[16] = {{},      {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                     {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  // Codes without a rate in the table give 0/0. Code 4 gives 30000/1001, and an
  // `frameRateExtensionN` of 1 doubles that to 60000/1001.
  const AVRational rate = kRates[sequence.frameRateCode];
  return ReduceRatio(rate.num * (sequence.frameRateExtensionN + 1), rate.den * (sequence.frameRateExtensionD + 1));
}

FieldOrder FieldOrderOf(const PictureHeader& picture) {
  if (picture.progressiveFrame) return FieldOrder::kProgressive;
  // The flag describes frames only. A field picture that opens a frame is the field shown first.
  const bool topFirst = picture.structure == kFrame ? picture.topFieldFirst : picture.structure == kTopField;
  return topFirst ? FieldOrder::kTopFirst : FieldOrder::kBottomFirst;
}

uint32_t ExtendedFormatOf(const SequenceHeader& sequence, const PictureHeader& picture) {
  // Indexed by the value of `FieldOrder`, so the entries must stay in the order of that
  // enumeration.
  constexpr SampleFormat kByFieldOrder[] = {SampleFormat::kProgressive, SampleFormat::kTopFirst,
                                            SampleFormat::kBottomFirst};
  const bool isBt601 =
      sequence.matrixCoefficients == AVCOL_SPC_BT470BG || sequence.matrixCoefficients == AVCOL_SPC_SMPTE170M;
  return MakeExtendedFormat(kByFieldOrder[static_cast<int>(FieldOrderOf(picture))],
                            isBt601 ? Colours::kBt601 : Colours::kBt709);
}

}  // namespace

HRESULT CDXVA2MPEG2Decoder::OpenStream(const AVCodecParameters& stream, AVRational frameRate) {
  const bool isMpeg1 = stream.codec_id == AV_CODEC_ID_MPEG1VIDEO;
  if (!isMpeg1 && stream.codec_id != AV_CODEC_ID_MPEG2VIDEO) return E_NOTIMPL;
  const HRESULT result = AttachStream(stream, frameRate, isMpeg1 ? kMpeg1Modes : kMpeg2Modes);
  // The extradata holds headers, so it is read like a packet; without slices it yields no picture.
  return Failed(result) ? result : DecodePacket(ExtradataOf(stream), {});
}

HRESULT CDXVA2MPEG2Decoder::DecodePacket(ByteSpan packet, PictureTimes times) {
  std::vector<ByteSpan> slices;
  for (const ByteSpan unit : SplitAtStartCodes(packet)) {
    if (IsSliceStartCode(unit[0])) {
      slices.push_back(unit);
      continue;
    }
    // The slices belong to the headers read before them, so they are decoded before this unit may
    // change those headers.
    if (const HRESULT result = DecodePicture(std::exchange(slices, {}), times); Failed(result)) return result;
    headers_.Parse(unit[0], unit.subspan(1));
    // What follows a sequence end must not be predicted from the frames before it.
    if (unit[0] == kSequenceEnd || unit[0] == kSequenceError) ClearReferences();
    if (unit[0] == kSequenceError) return E_FAIL;
  }
  // The spans point into the packet, so slices cannot wait for the next call; a picture has to end
  // with its packet.
  return DecodePicture(slices, times);
}

// Both the sequence and the picture header must be present. `DecodePicture` therefore calls this
// before it takes the picture header out.
HRESULT CDXVA2MPEG2Decoder::PrepareForSequence() {
  const SequenceHeader& sequence = *headers_.sequence;
  if (sequence.chromaFormat != kChroma420 || sequence.size.width == 0 || sequence.size.height == 0) {
    return kErrUnsupportedFormat;
  }
  // MPEG-1 has no sequence extension, so its presence tells which list of modes applies.
  return EnsureDecoder({
      .geometry = {CodedSizeOf(sequence), {0, 0, sequence.size.width, sequence.size.height}, !sequence.progressive},
      .modes = headers_.extensions & kSequenceExtension ? kMpeg2Modes : kMpeg1Modes,
      .frameRate = FrameRateOf(sequence),
      .extendedFormat = ExtendedFormatOf(sequence, *headers_.picture),
      .references = 2,
      .reorderDepth = 1,
  });
}

HRESULT CDXVA2MPEG2Decoder::DecodePicture(std::span<const ByteSpan> slices, PictureTimes times) {
  if (slices.empty() || !headers_.sequence || !headers_.picture) return S_OK;
  if (const HRESULT result = PrepareForSequence(); Failed(result)) return result;

  // Taking the header out makes it serve one picture only; slices that come without a new one are
  // dropped by the first check.
  const PictureHeader picture = *std::exchange(headers_.picture, std::nullopt);
  const bool isSecondField = openFrame_ && picture.structure == missingField_;
  if (!isSecondField) {
    // S_FALSE ends this picture here but does not count as a failure, so `DecodePacket` goes on
    // with the units after it.
    if (const HRESULT result = OpenFrame(picture, times); result != S_OK) return result;
  }
  FillBuffers(FillPictureParams(picture, isSecondField), slices);
  if (const HRESULT result = Submit(openFrame_->surface, buffers_); Failed(result)) {
    // Without the open frame, a following field cannot be taken for the second half of the lost
    // one.
    openFrame_.reset();
    return result;
  }
  return isSecondField || picture.structure == kFrame ? CloseFrame() : S_OK;
}

/// S_FALSE for a picture whose references we have not seen.
HRESULT CDXVA2MPEG2Decoder::OpenFrame(const PictureHeader& picture, PictureTimes times) {
  if (const HRESULT result = CloseFrame(); Failed(result)) return result;
  const bool isAnchor = picture.type != kBidirectional;
  // A P picture needs one earlier anchor. A B picture needs two, except in a closed group, where
  // it can do with the anchor that follows it in display order.
  if (picture.type != kIntra && newer_ == kNone) return S_FALSE;
  if (!isAnchor && older_ == kNone && !headers_.group.closed) return S_FALSE;

  int surface = 0;
  if (const HRESULT result = TakeSurface(surface); Failed(result)) return result;
  if (isAnchor) {
    // With 3 and 5 remembered, an anchor on surface 7 leaves 5 and 7. A B picture changes neither.
    older_ = std::exchange(newer_, surface);
    ++anchors_;
  }
  // B pictures are shown before the anchor that was decoded last.
  openFrame_ = {surface, times, FieldOrderOf(picture), {anchors_, isAnchor}};
  missingField_ = picture.structure ^ kFrame;
  return S_OK;
}

DXVA_PictureParameters CDXVA2MPEG2Decoder::FillPictureParams(const PictureHeader& picture, bool isSecondField) const {
  const ImageSize size = CodedSizeOf(*headers_.sequence);
  return {
      .decodedPicture = static_cast<int16_t>(openFrame_->surface),
      .forwardReference = picture.type == kIntra ? kNone
                          : older_ != kNone      ? older_
                                                 : newer_,
      .backwardReference = picture.type == kBidirectional ? newer_ : kNone,
      .widthInMbs = static_cast<uint16_t>(size.width / 16),
      .heightInMbs = static_cast<uint16_t>(size.height / (picture.structure == kFrame ? 16 : 32)),
      .isSecondField = isSecondField,
      .header = picture,
  };
}

// Keeps only slices whose header parses, that begin inside the picture and that lie beyond the
// slice kept before them. Duplicates and slices out of order fall out, so the addresses rise
// strictly.
void CDXVA2MPEG2Decoder::FillBuffers(const DXVA_PictureParameters& parameters, std::span<const ByteSpan> slices) {
  buffers_.Reset(parameters, headers_.matrices);

  // A slice reaches to the next one, and the last to the end of the picture.
  std::vector<std::pair<ByteSpan, SliceHeader>> sound;
  // Macroblocks are numbered row by row: in a picture 45 wide, row 2 and column 3 give 93.
  const auto addressOf = [&](const SliceHeader& slice) { return slice.row * parameters.widthInMbs + slice.column; };
  const uint32_t end = parameters.widthInMbs * parameters.heightInMbs;
  for (const ByteSpan unit : slices) {
    const std::optional<SliceHeader> slice = ParseSliceHeader(*headers_.sequence, unit);
    if (!slice || addressOf(*slice) >= end) continue;
    if (sound.empty() || addressOf(*slice) > addressOf(sound.back().second)) sound.emplace_back(unit, *slice);
  }
  for (size_t i = 0; i < sound.size(); ++i) {
    const auto& [unit, slice] = sound[i];
    const bool isLast = i + 1 == sound.size();
    const auto [offset, size] = buffers_.AddSliceData(unit, isLast);
    // Rising addresses keep this unsigned difference above zero. With 45 by 4 macroblocks and
    // slices at the start of rows 0, 1 and 3, the counts are 45, 90 and 45, so the slice before a
    // gap covers it.
    const uint32_t macroblocks = (isLast ? end : addressOf(sound[i + 1].second)) - addressOf(slice);
    buffers_.AddSliceControl(DXVA_SliceInfo{offset, size, slice.column, slice.row, macroblocks,
                                            static_cast<uint32_t>(slice.macroblockBitOffset),
                                            slice.quantiserScaleCode});
  }
}

}  // namespace drevo
