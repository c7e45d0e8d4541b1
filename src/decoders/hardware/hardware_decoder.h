// What the decoders that drive a graphics adapter themselves have in common.
#pragma once

#include <deque>

#include "decoders/decoder_base.h"

namespace drevo {

/// Where a decoder tells the host which acceleration is in use.
inline constexpr std::u16string_view kAccelerationInfo = u"info::hw_acceleration";

/// Hardware gives pictures in bursts. This class queues them and hands them out one a call, and turns restarts and
/// empty packets into `Discard` and `Drain`. The open answers `kErrUnsupportedFormat` unless the stream is video that,
/// as far as is known, is 8-bit 4:2:0.
class HardwareDecoder : public MDecoderBase {
 public:
  using MDecoderBase::MDecoderBase;

  ComPtr<MFrameFFM> TakePendingFrame() final;
  void Flush() final;
  /// Its acceleration, in `kAccelerationInfo`.
  void PublishOpen() const final;

 protected:
  /// A failure is followed by `CloseDevice`.
  virtual HRESULT OpenDevice() = 0;
  virtual void CloseDevice() = 0;
  /// The text for `kAccelerationInfo`; asked after the open has succeeded.
  virtual std::string_view AccelerationName() const = 0;

  /// Decodes a packet that has data. `pts` is its own, else the last one since the restart, in the stream's time base.
  virtual HRESULT Feed(const MPacket& packet, int64_t pts) = 0;
  /// The stream has ended: delivers at least one picture, unless none is left.
  virtual HRESULT Drain() = 0;
  /// Forgets all packets fed so far.
  virtual void Discard() = 0;

  /// Queues a picture, whose times are as `Decode` promises. Its colours, and an aspect if it has none, are the
  /// stream's.
  void Deliver(AVFramePtr picture);

 private:
  HRESULT OpenCodec() final;
  void CloseCodec() final;
  HRESULT DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) final;
  void Forget();

  std::deque<AVFramePtr> ready_;
  int64_t lastPts_ = AV_NOPTS_VALUE;
  bool draining_ = false;
};

/// A picture with planes of its own, copied from NV12 planes that share one pitch. Throws std::bad_alloc.
AVFramePtr CopyNv12Picture(const uint8_t* luma, const uint8_t* chroma, ptrdiff_t pitch, int width, int height);

}  // namespace drevo
