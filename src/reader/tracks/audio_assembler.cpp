#include "reader/tracks/audio_assembler.h"

#include <algorithm>
#include <array>

#include "media/audio/sample_conversion.h"

namespace drevo {

HRESULT AudioAssembler::Assemble(std::span<AudioTrack> tracks, const AudioRequest& request, bool hasPicture,
                                 CEvent& abort, IPlatformFrame& frame, FrameTimeRecord& record) {
  if (request.target) calc_.Reset();
  Supply supply;
  if (const HRESULT result = Decode(tracks, request, abort, supply); Failed(result)) return result;

  const int64_t block = calc_.AudioBlockSamples(supply.format, record);
  const auto samples = static_cast<int32_t>(std::min<int64_t>(supply.samples, block));
  if (!hasPicture) {
    if (supply.samples == 0) return kErrEndOfStream;
    if (supply.ended && supply.samples <= block) record.flags |= kFrameLast;
    if (samples < block) record.stop = record.start + AudioSamplesToTime(supply.format, samples);
  }
  const HRESULT result = samples > 0 ? Write(tracks, supply.format, samples, frame) : S_OK;
  for (AudioTrack& track : tracks) track.holder->SyncToTime(record.stop, samples);
  return result;
}

HRESULT AudioAssembler::Decode(std::span<AudioTrack> tracks, const AudioRequest& request, CEvent& abort,
                               Supply& supply) {
  for (AudioTrack& track : tracks) {
    // A track that has ended or cannot be decoded falls silent; the others go on.
    const HRESULT result = track.DecodeRange(request, abort);
    if (result == E_ABORT || result == kErrConnectionLost) return result;
    if (Succeeded(result)) supply.ended = false;

    const auto lock = track.holder->Lock();
    MAudioBuffer2& buffer = track.holder->Buffer();
    if (IsUsableAudioFormat(supply.format) && buffer.IsValid()) {
      buffer.ChangeFormat({0, supply.format.sampleRate, supply.format.bitsPerSample});
    }
    if (const std::optional<BufferedAudio> buffered = track.holder->TakeBufferedAudio(request.frame)) {
      supply.samples = std::max(supply.samples, buffered->samples);
    }
    if (!IsUsableAudioFormat(supply.format) && buffer.IsValid()) supply.format = buffer.GetFormat();
  }
  return S_OK;
}

HRESULT AudioAssembler::Write(std::span<AudioTrack> tracks, AudioFormatDesc format, int32_t samples,
                              IPlatformFrame& frame) {
  silence_.resize(samples * PlaneSampleBytes(format));
  std::array<const uint8_t*, kMaxAudioChannels> planes;
  int32_t channels = 0;
  uint32_t lastChannels = 0;
  for (AudioTrack& track : tracks) {
    const auto lock = track.holder->Lock();
    MAudioBuffer2& buffer = track.holder->Buffer();
    const int32_t count = std::min(track.Channels(), kMaxAudioChannels - channels);
    if (count < 1) continue;
    uint8_t* const* own = Succeeded(buffer.ZeroPadTo(samples)) ? buffer.GetChannelPointers() : nullptr;
    for (int32_t channel = 0; channel < count; ++channel) planes[channels++] = own ? own[channel] : silence_.data();
    lastChannels |= 1u << (channels - 1);
  }
  format.channels = channels;
  // The mask marks the last channel of each track; mono streams in a row make one track.
  format.trackMask = lastChannels & ~(lastChannels >> 1);

  uint32_t bytes = 0;
  uint8_t* block = nullptr;
  HRESULT result = frame.AllocateAudio(&format, samples);
  if (Succeeded(result)) result = frame.GetAudio(&bytes, &block);
  if (Failed(result)) return result;
  InterleavePlanarAudio(format, planes.data(), samples, block, format);
  frame.SetAudioGain(nullptr, 0, 0);
  return S_OK;
}

}  // namespace drevo
