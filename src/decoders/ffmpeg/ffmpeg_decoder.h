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
///
/// A codec whose pictures stand alone, and which FFmpeg would decode with frame threads, is decoded with slice threads
/// (or one thread) after every flush: frame threads give their first picture only once they are all busy. Once forward
/// play has settled, the frame threads take over at a key frame. Codecs whose pictures refer to others skip, after a
/// flush, the pictures that `DecodeFrom` does not want and that no other picture needs.
class MDecoderFFM : public MDecoderBase {
 public:
  /// FFmpeg's choice; one thread; or slice threads alone, which give each picture before the next packet goes in.
  enum class Threads { kAutomatic, kOne, kSlices };

  static ComPtr<MDecoderFFM> Create(XMLNodePtr options = nullptr, Threads threads = Threads::kAutomatic);
  MDecoderFFM(XMLNodePtr options, Threads threads) : MDecoderBase(std::move(options)), threads_(threads) {}

  ComPtr<MFrameFFM> TakePendingFrame() override;
  void Flush() override;
  void DecodeFrom(Time stamp) override { decodeFrom_ = stamp; }
  AVCodecContext* GetCodecContext() const override { return session_.Context(); }

 protected:
  HRESULT OpenCodec() override;
  void CloseCodec() override;
  HRESULT DecodePacket(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame) override;

  /// Whether enough pictures have come out since the last flush for it to count as forward play.
  bool IsSettled() const { return picturesSinceFlush_ >= kSettledPictures; }

 private:
  /// More than a step of reverse play takes, so that reverse play stays with the quick start.
  static constexpr int kSettledPictures = 25;

  void Configure(AVCodecContext& context);
  void OpenSeekSession();
  /// The session for this packet: the seek session until play settles, then the main one from a key frame on.
  CodecSession& VideoSessionFor(const MPacket& packet);
  /// Whether the packet's picture is over by `decodeFrom_`. A picture that comes out past that time retires it.
  bool IsUnwanted(const MPacket& packet) const;
  HRESULT DecodeVideo(const MPacket& packet, ComPtr<MFrameFFM>& frame);
  HRESULT DecodeAudio(const ComPtr<MPacket>& packet, ComPtr<MFrameFFM>& frame);
  HRESULT DecodeSubtitle(MPacket& packet, ComPtr<MFrameFFM>& frame);
  /// Null when the picture is on the adapter and cannot be read.
  ComPtr<MFrameFFM> FinishPicture(AVFramePtr picture);
  void StampSamples(AVFrame& samples, bool continuesPacket);

  const Threads threads_;
  std::optional<DXVA2Context> acceleration_;  ///< Outlives the session, whose threads call it.
  CodecSession session_;
  /// Slice threads or one, for a codec whose pictures stand alone and which `session_` decodes with frame threads.
  CodecSession seekSession_;
  bool seeking_ = false;  ///< `seekSession_` is in use.
  int picturesSinceFlush_ = 0;
  Time decodeFrom_ = kNoTime;
  bool skips_ = false;          ///< The codec's pictures refer to others, so that some may be left out.
  ComPtr<MPacket> unfinished_;  ///< The audio packet whose frames are not all handed out.
  Time samplesEnd_ = kNoTime;   ///< Of the last audio frame, without the user value.
};

}  // namespace drevo
