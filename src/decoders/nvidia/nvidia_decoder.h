// The decoder on NVIDIA adapters.
#pragma once

#include "decoders/bitstream/packet_constructor.h"
#include "decoders/hardware/hardware_decoder.h"

namespace drevo {

class CuvidSession;

/// The open answers E_FAIL without a driver or a device, E_NOINTERFACE for a stream that lacks its header, and
/// E_UNEXPECTED for a damaged header.
class MDecoderNV final : public HardwareDecoder {
 public:
  static bool Serves(AVCodecID codec);
  static ComPtr<MDecoderNV> Create(XMLNodePtr options);
  explicit MDecoderNV(XMLNodePtr options);
  ~MDecoderNV() override;

 private:
  HRESULT OpenDevice() override;
  void CloseDevice() override;
  std::string_view AccelerationName() const override { return "NVidia decoder"; }
  HRESULT Feed(const MPacket& packet, int64_t pts) override;
  HRESULT Drain() override;
  void Discard() override;

  void OnPicture(AVFramePtr picture);

  std::unique_ptr<CuvidSession> session_;
  PacketConstructorPtr constructor_;
  MBlobBitstream header_;
  MBlobBitstream payload_;
  bool started_ = false;  ///< The parser has had the header and no end of stream since.
  bool timed_ = false;    ///< A packet has had a time since the start. Without one the parser makes times up.
};

}  // namespace drevo
