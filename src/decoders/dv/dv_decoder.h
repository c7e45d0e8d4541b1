// Our own DV decoder, behind the interface of all decoders.
#pragma once

#include "decoders/decoder_base.h"
#include "decoders/dv/dv_engine.h"

namespace drevo {

/// Holds no picture back. A packet that is no DV frame repeats the picture before, and fails only when there is none.
class MDecoderDV final : public MDecoderBase {
 public:
  using MDecoderBase::MDecoderBase;
  static ComPtr<MDecoderDV> Create(XMLNodePtr options) { return MakeCounted<MDecoderDV>(std::move(options)); }

  void Flush() override { av_frame_unref(last_.get()); }
  std::optional<PictureSpan> Foresee(const MPacket& packet) const override;

 private:
  struct PoolDeleter {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
  };

  HRESULT OpenCodec() override;
  void CloseCodec() override;
  HRESULT DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) override;
  /// Makes `last_` a new picture for the layout.
  HRESULT AllocatePicture(const DVFrameLayout& layout);

  CDVDecoderKV engine_;
  std::unique_ptr<AVBufferPool, PoolDeleter> pool_;
  size_t pooledBytes_ = 0;
  const AVFramePtr last_ = MakeAVFrame();
};

}  // namespace drevo
