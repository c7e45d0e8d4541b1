// The converter of a packer input: from the format in which its sender's audio came to the one that a frame asks for.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/audio/audio_converter.h"

namespace drevo {

/// Maps channels (mono is spread to two, surplus channels are folded down), resamples each channel and changes the
/// sample size: in 16-bit integers when both sides have 16 bits, in floats otherwise. Audio that already has the
/// format asked for passes untouched. Any thread may call; one conversion runs at a time.
class AudioChannelConverter {
 public:
  /// The format that Process converts into; its extra size counts as 0.
  void SetOutputFormat(const WaveFormat& format);

  /// `bytes` of `data` in the output format: `data` itself when it has that format, else the converter's own block,
  /// valid until the next call, with `bytes` set to its size. Null when it cannot be converted.
  const uint8_t* Process(const WaveFormat* input, const uint8_t* data, uint32_t& bytes);

  /// Converts `bytes` of `data` into `buffer`, of `size` bytes, and sets `size` to the bytes written. Without a
  /// buffer, `size` gets the room that a block of `bytes` needs. `kErrUnsupportedFormat` for formats that cannot be
  /// converted, E_OUTOFMEMORY when the buffer is too small.
  HRESULT Convert(const WaveFormat& input, const WaveFormat& output, const uint8_t* data, uint32_t bytes,
                  uint8_t* buffer, uint32_t& size);

 private:
  using Planes = std::array<std::vector<uint8_t>, kMaxAudioChannels>;

  HRESULT ConvertLocked(const WaveFormat& input, const WaveFormat& output, const uint8_t* data, uint32_t bytes,
                        uint8_t* buffer, uint32_t& size);
  HRESULT ResampleChannel(int32_t channel, int32_t samples, int32_t& produced);

  std::mutex mutex_;  ///< Guards all below.
  WaveFormat requested_;
  std::vector<uint8_t> output_;
  AudioConverterState state_;
  bool configured_ = false;
  Planes inputPlanes_;
  Planes outputPlanes_;
};

}  // namespace drevo
