// The holder of an audio track: its decoder, and the decoded samples with their place on the time line.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "media/audio/audio_buffer.h"
#include "reader/tracks/decoder_wrapper.h"

namespace drevo {

/// The samples of a track from the start of an output frame on. The planes are valid until the buffer is next used.
struct BufferedAudio {
  AudioFormatDesc format;
  uint8_t* const* planes = nullptr;  ///< One for each channel. They can be read to 1 ms beyond the frame's stop.
  int32_t samples = 0;               ///< Those that were decoded; silence follows them.
};

/// For each output frame the reader stores decoded frames until the buffer reaches the frame's stop, takes the samples,
/// and synchronises to the stop. Every function takes `Lock`; hold it to use the buffer or to make several steps one.
class MAudioDecoder final : public MDecoderWrapper {
 public:
  static ComPtr<MAudioDecoder> Create() { return MakeCounted<MAudioDecoder>(); }

  [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(lock_); }
  MAudioBuffer2& Buffer() { return buffer_; }

  /// The time of the first buffered sample; `kNoTime` while unset, and the next stored frame then sets it.
  Time GetBufferStartTime() const;
  void SetBufferStartTime(Time time);
  /// `kNoTime` while the start is unset.
  Time GetBufferedEndTime() const;

  /// Moves the buffered samples and all that follow along the time line. Answers the decoder's new user value, or
  /// `offset` when there is no decoder.
  Time SetTimeOffset(Time offset);

  /// Appends a decoded frame. E_INVALIDARG for one without samples, and for samples that the buffer cannot hold.
  HRESULT StoreDecodedAudio(const MFrameFFM& decoded);

  /// Makes the buffer start at `time`, unless it does to within half a sample: by dropping the `consumed` samples or,
  /// without that count, by dropping or inserting as many as the distance asks. A jump of a million samples is not
  /// bridged. Answers the samples by which the buffer started after `time`; 0 while the start is unset.
  int64_t SyncToTime(Time time, std::optional<int32_t> consumed = {});

  /// Synchronises to the start of `request`. Nothing while the buffer has no format or no start time.
  std::optional<BufferedAudio> TakeBufferedAudio(const FrameTimeRecord& request);

  /// Where the buffer's first sample lies in the track's stream: sample n of it lies at n / rate from the start of the
  /// time line. Counted from where the buffer was placed, so that the rounding of times cannot move it. Unset while the
  /// buffer is.
  std::optional<int64_t> FirstSample() const;
  /// `kSoundMarginSamples` samples of each channel that came before the buffer's first, in the planes of its format;
  /// silence for those that it was not given since it was last placed. Valid until the buffer is next used. Null when
  /// there was no memory for them.
  uint8_t* const* Lead();

 private:
  /// Keeps the last of the `count` samples that leave the front of the buffer, which may hold fewer.
  void KeepLead(int32_t count);
  /// Places the buffer's first sample anew, by the start time.
  void PlaceFirstSample();

  mutable std::recursive_mutex lock_;
  MAudioBuffer2 buffer_;
  Time bufferStart_ = kNoTime;
  std::optional<int64_t> firstSample_;
  AudioFormatDesc leadFormat_;
  MChannelsBuffer lead_;
  std::vector<uint8_t> interleaved_;  ///< Kept between frames to save the allocation.
};

}  // namespace drevo
