// Our own DV decoder, behind the interface of all decoders.
#pragma once

#include "decoders/decoder_base.h"
#include "decoders/dv/dv_engine.h"

namespace drevo {

/// Holds no picture back. A packet that is no DV frame repeats the picture before, and fails only when there is none.
///
/// Each picture is written straight into a platform frame of the layout that tracks deliver, where the platform gives
/// one (see `MFrameFFM::TakePictureHolder`): a picture then needs no copy on its way out, which for a large one costs a
/// good part of its decoding, on the one thread that the decoding waits for.
class MDecoderDV final : public MDecoderBase {
 public:
  using MDecoderBase::MDecoderBase;
  static ComPtr<MDecoderDV> Create(XMLNodePtr options) { return MakeCounted<MDecoderDV>(std::move(options)); }

  void Flush() override { lastFrame_.Reset(); }
  std::optional<PictureSpan> Foresee(const MPacket& packet) const override;

 private:
  struct PoolDeleter {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
  };

  HRESULT OpenCodec() override;
  void CloseCodec() override;
  HRESULT DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) override;
  /// Gives `picture` room for the layout: in a platform frame, which goes to `holder`, or else from the pool.
  HRESULT AllocatePicture(const DVFrameLayout& layout, AVFrame& picture, ComPtr<IPlatformFrame>& holder);
  /// Without a platform frame, the rows start on cache lines.
  HRESULT AllocatePooled(const DVFrameLayout& layout, AVFrame& picture);

  CDVDecoderKV engine_;
  std::unique_ptr<AVBufferPool, PoolDeleter> pool_;
  size_t pooledBytes_ = 0;
  /// The last packet that held a DV frame since the flush. It is decoded again for a packet that holds none, for the
  /// picture that it gave may have been changed where it was delivered.
  ComPtr<MPacket> lastFrame_;
};

}  // namespace drevo
