/*
 * Completes the requested format from the frame, feeds the frame's samples to a buffer that holds
 * the target format, and writes what comes out back interleaved. The buffer lives on between calls
 * so that consecutive frames join.
 */
#include "host/convert/sound_converter.h"

namespace drevo {
namespace {

AudioFormatDesc TargetFormat(AudioFormatDesc request, const AudioFormatDesc& source) {
  if (request.channels == 0) request.channels = source.channels;
  if (request.sampleRate == 0) request.sampleRate = source.sampleRate;
  if (request.bitsPerSample == 0) request.bitsPerSample = source.bitsPerSample;
  // The mask describes the source's channels, so it is dropped when their number changes.
  request.trackMask = request.channels == source.channels ? source.trackMask : 0;
  return request;
}

}  // namespace

HRESULT SoundConverter::Convert(FrameContents& frame, const AudioFormatDesc& request) {
  const AudioFormatDesc source = frame.format.audio;
  const AudioFormatDesc target = TargetFormat(request, source);
  if (!IsUsableAudioFormat(source) || !IsUsableAudioFormat(target) || AudioPropsEqual(source, target)) return S_OK;

  // The buffer's own format serves as the record of the previous target.
  const bool continues = !(frame.time.flags & kFrameDiscontinuity) && AudioPropsEqual(source, source_) &&
                         AudioPropsEqual(target, buffer_.GetFormat());
  if (!continues) buffer_.Reset(/*clearFormat=*/true);
  source_ = source;

  HRESULT result = buffer_.SetFormat(target);
  if (Succeeded(result))
    result = buffer_.AppendSamples(source, frame.audio.data(), frame.audio.size(), {.downmix = true});
  if (Failed(result)) return result;

  const int32_t samples = buffer_.GetSampleCount();
  // This replaces the input audio, so it has to follow AppendSamples.
  frame.SetAudio(AudioSamplesToBytes(target, samples), nullptr);
  InterleavePlanarAudio(target, buffer_.GetChannelPointers(), samples, frame.audio.data(), target);
  frame.format.audio = target;
  return S_OK;
}

}  // namespace drevo
