// The buffer in which decoded audio waits until it is cut into the blocks of output frames.
#pragma once

#include <vector>

#include "core/auto_obj_base.h"
#include "media/audio/channels_buffer.h"
#include "media/audio/resample_channel.h"
#include "media/audio/sample_conversion.h"

namespace drevo {

struct AppendOptions {
  bool adopt = false;    ///< An empty buffer takes the format of the input.
  bool downmix = false;  ///< Surplus channels are folded into the buffer's instead of dropped.
};

/// Holds planes of one format (see sample_conversion.h) and converts whatever is appended into it; the first input sets
/// the format unless the owner has. Counts are in samples of each channel. The owner serialises all calls.
class MAudioBuffer2 : public AutoObjBase {
 public:
  /// Whether it has a usable format and planes.
  bool IsValid() const { return IsUsableAudioFormat(format_) && samples_.GetChannelCount() > 0; }
  const AudioFormatDesc& GetFormat() const { return format_; }
  int32_t GetSampleCount() const { return static_cast<int32_t>(samples_.GetDataSize() / PlaneSampleBytes(format_)); }
  Time GetDuration() const { return AudioSamplesToTime(format_, GetSampleCount()); }

  /// The first sample of each plane, or of `channels` planes with silence for those missing. Valid until the next call.
  uint8_t* const* GetChannelPointers(int32_t channels = MChannelsBuffer::kAllChannels) {
    return samples_.GetChannelPointers(0, 0, channels);
  }

  /// Replaces the contents by `samples` samples of silence. E_INVALIDARG unless the format is usable.
  HRESULT SetFormat(const AudioFormatDesc& format, int32_t samples = 0);

  /// Converts the samples held; a field of 0 stays as it is, new channels are silent and surplus ones dropped. Negative
  /// channels switch the buffer off. Answers the samples held afterwards.
  int32_t ChangeFormat(const AudioFormatDesc& format);

  /// Appends an interleaved block, or as much silence when `block` is null. E_INVALIDARG unless the format is usable;
  /// `kErrNotSupported` while the buffer is switched off.
  HRESULT AppendSamples(const AudioFormatDesc& format, const uint8_t* block, size_t bytes, AppendOptions options = {});

  /// Answers `count`, even when fewer were held, or 0 when none were. A negative count removes all and answers those.
  int32_t RemoveFromStart(int32_t count);
  /// Answers the samples removed; -1 for a negative count.
  int32_t RemoveFromEnd(int32_t count);
  /// Puts silence in front and answers `-count`. An empty buffer stays empty and answers 0.
  int32_t InsertSilence(int32_t count);

  /// Makes `count` samples readable, with silence behind those held, whose number stays. S_FALSE when that many are
  /// held; `kErrNothingOpen` unless the buffer is valid.
  HRESULT ZeroPadTo(int32_t count);

  /// Drops the samples and the resamplers' memory of them; with `clearFormat` the next input sets the format again.
  void Reset(bool clearFormat);
  /// The same, and gives back the memory that the planes have grown to.
  void ResetAll(bool clearFormat);

 private:
  size_t BytesOf(int64_t samples) const { return samples * PlaneSampleBytes(format_); }
  HRESULT Resample(MChannelsBuffer& source, int32_t inRate, MChannelsBuffer& target, int32_t outRate);
  HRESULT ChangeSampleType(int32_t bits);
  HRESULT ChangeRate(int32_t rate);

  AudioFormatDesc format_;
  MChannelsBuffer samples_;
  MChannelsBuffer staging_;  ///< Samples on their way into `samples_`.
  std::vector<AudioResampleChannel<int16_t>> resamplers16_;
  std::vector<AudioResampleChannel<float>> resamplersFloat_;
};

}  // namespace drevo
