/*
 * Keeps one decoder per track and swaps it when the stream or format no longer suits it. The
 * choosing methods first test whether the present decoder fits, then go through ReplaceDecoder,
 * which closes the old one, chooses by codec and options, and installs the result. Publishing is a
 * separate step, so Open can leave it to its caller.
 */
#include "reader/tracks/decoder_wrapper.h"

#include <cmath>

#include "decoders/decoder_choice.h"
#include "platform/text/format.h"
#include "props/props.h"

namespace drevo {
namespace {

// An audio decoder with tag 2 reads "time_offset.audio.2"; with tag 0 or less,
// "time_offset.audio".
std::u16string TimeOffsetOption(const MDecoderBase& decoder, int32_t tag) {
  const char* kind = decoder.IsAudio() ? "audio" : decoder.IsSubtitle() ? "sub" : "data";
  return tag > 0 ? FormatWide("time_offset.%s.%d", kind, tag) : FormatWide("time_offset.%s", kind);
}

/// 0 for a value that no time can hold.
Time SecondsToTime(double seconds) {
  constexpr double kLongest = 1e11;
  // The limit of 1e11 seconds gives 1e18 units of 100 ns, which fits in 64 bits; NaN fails the
  // comparison and gives 0 too.
  return std::abs(seconds) < kLongest ? std::llround(seconds * kSecond) : 0;
}

}  // namespace

HRESULT MDecoderWrapper::Open(const ComPtr<AVFormatContextFFM>& source, int streamIndex, XMLNodePtr options,
                              int32_t tag) {
  // Comes first because ReplaceDecoder reads the options when it chooses.
  options_.Assign(options);
  if (const HRESULT result = ReplaceDecoderForStream(source, streamIndex); Failed(result)) return result;

  tag_ = tag;
  if (const ComPtr<MDecoderBase> decoder = GetDecoder(); !decoder->IsVideo()) {
    timeOffset_ = SecondsToTime(Get(options, TimeOffsetOption(*decoder, tag), 0.0));
  }
  return S_OK;
}

template <class OpenDecoder>
HRESULT MDecoderWrapper::ReplaceDecoder(AVCodecID codec, OpenDecoder open) {
  // The old decoder gives its stream back first, but stays in place so that other threads always find one.
  const ComPtr<MDecoderBase> old = GetDecoder();
  if (old) old->Close();

  const ChosenDecoder chosen = ChooseDecoder(codec, GetOptions(), open);
  // Set before the decoder is installed, so that no other thread finds the new one without the
  // user value.
  if (old) chosen.decoder->SetUserValue(old->GetUserValue());
  decoder_.Assign(chosen.decoder);
  // Every success becomes S_OK, which leaves S_FALSE to mean that the old decoder stayed; the
  // callers publish only on S_OK.
  return Failed(chosen.result) ? chosen.result : S_OK;
}

void MDecoderWrapper::PublishOpen() const {
  if (const ComPtr<MDecoderBase> decoder = GetDecoder()) decoder->PublishOpen();
}

HRESULT MDecoderWrapper::ReplaceDecoderForStream(const ComPtr<AVFormatContextFFM>& source, int streamIndex) {
  if (const ComPtr<MDecoderBase> decoder = GetDecoder(); decoder && decoder->IsOpen()) return S_FALSE;
  const AVStream* stream = source ? source->Stream(streamIndex) : nullptr;
  return ReplaceDecoder(stream ? stream->codecpar->codec_id : AV_CODEC_ID_NONE,
                        [&](MDecoderBase& decoder) { return decoder.Open(source, streamIndex); });
}

HRESULT MDecoderWrapper::ChooseDecoderForStream(const ComPtr<AVFormatContextFFM>& source, int streamIndex) {
  const HRESULT result = ReplaceDecoderForStream(source, streamIndex);
  if (result == S_OK) PublishOpen();
  return result;
}

HRESULT MDecoderWrapper::ChooseDecoderForFormat(const MStreamFormat& format) {
  if (const ComPtr<MDecoderBase> decoder = GetDecoder(); decoder && decoder->Accepts(format)) return S_FALSE;
  const HRESULT result =
      ReplaceDecoder(format.CodecId(), [&](MDecoderBase& decoder) { return decoder.OpenFormat(format); });
  if (result == S_OK) PublishOpen();
  return result;
}

void MDecoderWrapper::ReleaseDecoder() {
  // Detached before it is closed, so getters already find null while it closes.
  if (const ComPtr<MDecoderBase> decoder = decoder_.Detach()) decoder->Close();
}

}  // namespace drevo
