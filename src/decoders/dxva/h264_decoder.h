// Our own H.264 decoder: everything above the slice data, which the adapter decodes.
#pragma once

#include "decoders/dxva/decoder_core.h"
#include "decoders/h264/picture_parser.h"
#include "decoders/h264/reference_store.h"

namespace drevo {

/// Answers `kErrUnsupportedFormat` for a sequence that is not 8-bit 4:2:0, and E_INVALIDARG for a damaged avcC record.
class CDXVA2H264Decoder final : public CDXVA2DecoderBase {
 public:
  using CDXVA2DecoderBase::CDXVA2DecoderBase;

  HRESULT OpenStream(const AVCodecParameters& stream, AVRational frameRate) override;
  HRESULT DecodePacket(ByteSpan packet, PictureTimes times) override;

 private:
  bool IsReference(int surface) const override { return references_.Holds(surface); }
  void ClearReferences() override;

  HRESULT ReadExtradata(ByteSpan extradata);
  HRESULT PrepareFor(const h264::SpsRecord& sps);
  HRESULT DecodePicture(const h264::CodedPicture& picture, PictureTimes times);
  bool CompletesOpenFrame(const h264::SliceHeaderRecord& header) const;
  HRESULT OpenFrame(const h264::CodedPicture& picture, const h264::PictureOrder& order, PictureTimes times);

  NalSplitter splitter_;
  h264::H264ParserState parser_;
  h264::PictureOrderCounter counter_;
  h264::ReferenceStore references_;
  PictureBuffers buffers_;

  std::optional<OrderKey> entryPoint_;  ///< Of the picture at which decoding began; none while it waits for one.
  int64_t frameSerial_ = 0;
  uint32_t submitted_ = 0;
  /// What the second field of the open frame will look like.
  h264::Structure missingField_ = h264::kNoField;
  uint32_t openFrameNum_ = 0;
};

}  // namespace drevo
