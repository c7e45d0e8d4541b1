// The decoder on Intel adapters, through the Media SDK.
#pragma once

#include "decoders/hardware/hardware_decoder.h"
#include "decoders/quicksync/sdk_session.h"

namespace drevo {

/// The SDK's code for a codec; 0 for one that is not served.
mfxU32 CodecIdToMfxCodec(AVCodecID codec);

/// The open answers E_FAIL when the SDK has no implementation or refuses the stream, and E_INVALIDARG for a stream
/// without a header.
class MDecoderQS final : public HardwareDecoder {
 public:
  static ComPtr<MDecoderQS> Create(XMLNodePtr options, QuickSyncMode mode);
  MDecoderQS(XMLNodePtr options, QuickSyncMode mode) : HardwareDecoder(std::move(options)), wantedMode_(mode) {}

 private:
  HRESULT OpenDevice() override;
  void CloseDevice() override { session_.reset(); }
  std::string_view AccelerationName() const override;
  HRESULT Feed(const MPacket& packet, int64_t pts) override;
  HRESULT Drain() override { return session_->Drain(); }
  void Discard() override;

  /// Leaves only the stream's header in the buffer.
  HRESULT RestartBitstream();
  void OnPicture(AVFramePtr picture);

  const QuickSyncMode wantedMode_;
  PacketConstructorPtr constructor_;
  MQSBitstream bitstream_;
  std::optional<QuickSyncSession> session_;
};

}  // namespace drevo
