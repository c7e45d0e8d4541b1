// The decoder for everything that FFmpeg can decode, and the last resort of every choice.
#pragma once

#include "decoders/decoder_base.h"
#include "decoders/ffmpeg/acceleration.h"
#include "decoders/ffmpeg/codec_session.h"

namespace drevo {

/// The open answers `kErrUnsupportedStream` unless the stream is video, audio or subtitles, `kErrNoDecoder` for a codec
/// that FFmpeg lacks, and E_FAIL when FFmpeg refuses. Subtitles of no known codec open, and decode to nothing.
///
/// With the option "decoder.dxva2" above 0, video is decoded on the graphics adapter where that can be done.
///
/// Bad audio data answers E_FAIL and closes the decoder, so that the next packet opens it afresh.
class MDecoderFFM : public MDecoderBase {
 public:
  enum class Threads { kAutomatic, kOne };

  static ComPtr<MDecoderFFM> Create(XMLNodePtr options = nullptr, Threads threads = Threads::kAutomatic);
  MDecoderFFM(XMLNodePtr options, Threads threads) : MDecoderBase(std::move(options)), threads_(threads) {}

  ComPtr<MFrameFFM> TakePendingFrame() override;
  void Flush() override;
  AVCodecContext* GetCodecContext() const override { return session_.Context(); }

 protected:
  HRESULT OpenCodec() override;
  void CloseCodec() override;
  HRESULT DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) override;

 private:
  void Configure(AVCodecContext& context);
  HRESULT DecodeVideo(const MPacket& packet, ComPtr<MFrameFFM>& frame);
  HRESULT DecodeAudio(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame);
  HRESULT DecodeSubtitle(MPacket& packet, ComPtr<MFrameFFM>& frame);
  /// Null when the picture is on the adapter and cannot be read.
  ComPtr<MFrameFFM> FinishPicture(AVFramePtr picture);
  void StampSamples(AVFrame& samples, bool continuesPacket);

  const Threads threads_;
  std::optional<DXVA2Context> acceleration_;  ///< Outlives the session, whose threads call it.
  CodecSession session_;
  ComPtr<MPacket> unfinished_;  ///< The audio packet whose frames are not all handed out.
  Time samplesEnd_ = kNoTime;   ///< Of the last audio frame, without the user value.
};

}  // namespace drevo
