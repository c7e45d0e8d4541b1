// Puts our own H.264 decoder behind the interface of all decoders.
#pragma once

#include "decoders/dxva/decoder_core.h"
#include "decoders/hardware/hardware_decoder.h"

namespace drevo {

/// The open answers `kErrUnsupportedFormat` unless the stream is 8-bit 4:2:0 H.264, and E_FAIL without an adapter that
/// decodes it.
class MDecoderDXVA final : public HardwareDecoder {
 public:
  static ComPtr<MDecoderDXVA> Create(XMLNodePtr options) { return MakeCounted<MDecoderDXVA>(std::move(options)); }
  using HardwareDecoder::HardwareDecoder;

 private:
  HRESULT OpenDevice() override;
  void CloseDevice() override { decoder_.reset(); }
  std::string_view AccelerationName() const override { return "DXVA2"; }
  HRESULT Feed(const MPacket& packet, int64_t pts) override;
  HRESULT Drain() override { return decoder_->Drain(); }
  void Discard() override { decoder_->Flush(); }

  HRESULT OnPicture(DecodedPicture decoded);

  std::unique_ptr<CDXVA2DecoderBase> decoder_;
};

}  // namespace drevo
