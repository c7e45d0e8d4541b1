// What the holders of all kinds of track share: the decoder and its choice, the options, the tag and the time offset.
#pragma once

#include <atomic>

#include "core/guarded_ptr.h"
#include "core/time/timecode.h"
#include "decoders/decoder_base.h"

namespace drevo {

/// The thread that decodes opens and chooses; the getters may be called on any.
class MDecoderWrapper : public AutoObjBase {
 public:
  /// Opens a decoder on the stream. `tag` is the track's number among those of its kind; a track that is not video
  /// takes its time offset from "time_offset.audio", "time_offset.sub.1" and so on. It writes nothing into the
  /// options, so that an open given up publishes nothing: PublishOpen does, where the open of the source may.
  HRESULT Open(const ComPtr<AVFormatContextFFM>& source, int streamIndex, XMLNodePtr options, int32_t tag);
  /// Publishes what the open of the decoder found (`MDecoderBase::PublishOpen`).
  void PublishOpen() const;

  /// Both answer S_FALSE when the decoder fits and stays, and S_OK when a new one took its place and its user value,
  /// and has published what it found. When none opens, they answer why, and a closed FFmpeg decoder stays, which tries
  /// again with every packet.
  HRESULT ChooseDecoderForStream(const ComPtr<AVFormatContextFFM>& source, int streamIndex);
  /// The frames that a replaced decoder still holds are lost: ask `MDecoderBase::Accepts` and drain it first.
  HRESULT ChooseDecoderForFormat(const MStreamFormat& format);
  /// Closes the decoder and lets go of it.
  void ReleaseDecoder();

  /// Null before the first choice.
  ComPtr<MDecoderBase> GetDecoder() const { return decoder_.Get(); }
  XMLNodePtr GetOptions() const { return options_.Get(); }
  int32_t GetTag() const { return tag_; }
  Time GetTimeOffset() const { return timeOffset_; }

 protected:
  MDecoderWrapper() = default;

  std::atomic<Time> timeOffset_ = 0;

 private:
  /// As ChooseDecoderForStream, but publishes nothing.
  HRESULT ReplaceDecoderForStream(const ComPtr<AVFormatContextFFM>& source, int streamIndex);
  template <class OpenDecoder>
  HRESULT ReplaceDecoder(AVCodecID codec, OpenDecoder open);

  CSRWComPtr<MDecoderBase> decoder_;
  CSRWComPtr<XMLNodeImpl> options_;
  int32_t tag_ = 0;
};

}  // namespace drevo
