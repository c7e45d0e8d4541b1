// MPEG-2 and MPEG-1 video on a device that has a mode for them. No option chooses this decoder.
#pragma once

#include "decoders/dxva/decoder_core.h"
#include "decoders/mpeg2/headers.h"

namespace drevo {

/// The picture parameters of these modes. The quantiser matrices are `mpeg2::QuantMatrices`.
struct DXVA_PictureParameters {
  static constexpr int16_t kNoReference = -1;

  int16_t decodedPicture, forwardReference, backwardReference;  ///< Indices of surfaces.
  uint16_t widthInMbs, heightInMbs;                             ///< Of the frame or the field.
  bool isSecondField;
  mpeg2::PictureHeader header;
};

struct DXVA_SliceInfo {
  uint32_t dataLocation, bytesInBuffer;
  uint32_t horizontalPosition, verticalPosition, macroblocks;
  uint32_t macroblockBitOffset, quantiserScaleCode;
};

/// Answers `kErrUnsupportedFormat` for a sequence that is not 4:2:0, and E_FAIL at a sequence error code.
class CDXVA2MPEG2Decoder final : public CDXVA2DecoderBase {
 public:
  using CDXVA2DecoderBase::CDXVA2DecoderBase;

  HRESULT OpenStream(const AVCodecParameters& stream, AVRational frameRate) override;
  HRESULT DecodePacket(ByteSpan packet, PictureTimes times) override;

 private:
  static constexpr int16_t kNone = DXVA_PictureParameters::kNoReference;

  bool IsReference(int surface) const override { return surface == older_ || surface == newer_; }
  void ClearReferences() override { older_ = newer_ = kNone; }

  HRESULT PrepareForSequence();
  HRESULT DecodePicture(std::span<const ByteSpan> slices, PictureTimes times);
  HRESULT OpenFrame(const mpeg2::PictureHeader& picture, PictureTimes times);
  DXVA_PictureParameters FillPictureParams(const mpeg2::PictureHeader& picture, bool isSecondField) const;
  void FillBuffers(const DXVA_PictureParameters& parameters, std::span<const ByteSpan> slices);

  mpeg2::Headers headers_;
  PictureBuffers buffers_;
  int16_t older_ = kNone;  ///< The last two I or P frames; the open one counts.
  int16_t newer_ = kNone;
  int64_t anchors_ = 0;
  uint8_t missingField_ = 0;
};

}  // namespace drevo
