// The resamplers of a converter that works on blocks between two fixed formats.
#pragma once

#include <array>

#include "media/audio/resample_channel.h"
#include "media/format/audio_format.h"

namespace drevo {

/// Guarded by its owner.
struct AudioConverterState {
  /// The 16-bit channels are in use when both formats have 16 bits, else the float ones.
  std::array<AudioResampleChannel<int16_t>, kMaxAudioChannels> channels16;
  std::array<AudioResampleChannel<float>, kMaxAudioChannels> channelsFloat;
  WaveFormat input;
  WaveFormat output;
  double speed = 1;

  bool Is16Bit() const { return input.bitsPerSample == 16 && output.bitsPerSample == 16; }
};

/// Integer samples of 16, 20, 24 or 32 bits, a rate, and at most 32 channels.
bool IsConvertibleWaveFormat(const WaveFormat& format);

/// Sets up the channels that both formats have to give `speed` times the output rate, and frees the others. A channel
/// whose rates stay goes on with its stream. E_INVALIDARG for a speed outside 0.1 to 10; `kErrUnsupportedFormat` for a
/// format that is not convertible.
HRESULT ConfigureAudioConverter(AudioConverterState& converter, const WaveFormat& input, const WaveFormat& output,
                                double speed = 1);

}  // namespace drevo
