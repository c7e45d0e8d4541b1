// One input of the packer: up to three seconds of one sender's audio, pushed in by the sender's thread and read out,
// for the time of a frame, by the thread that passes the frames on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drevo/records.h"
#include "objects/packer/audio_channel_converter.h"
#include "objects/packer/audio_ring.h"
#include "platform/sync/event.h"

namespace drevo {

/// A wait without a limit.
inline constexpr uint32_t kNoTimeLimit = 0xFFFFFFFF;
/// The success of a push that had to force its audio in, dropping the oldest.
inline constexpr HRESULT kPushForced = 1460;

/// Interleaved PCM of one frame, handed to PackerInput::PushAudio.
struct AudioBlock {
  const uint8_t* data = nullptr;
  int32_t bytes = 0;
  Time start = 0;
  WaveFormat format;   ///< All zero when the frame's format says nothing usable.
  uint32_t flags = 0;  ///< Those of the frame's time record.
};

AudioBlock InitAudioStreamInfo(const AudioFormatDesc& format, const uint8_t* data, int32_t bytes, Time start,
                               uint32_t flags);

/// Planes of one read, each `planeBytes` long; valid until the next read of the same input.
using AudioPlanes = std::array<const uint8_t*, kMaxAudioChannels>;

/// One push and one read may run at once, on two threads; the lock is held only for bookkeeping, never across a wait.
class PackerInput {
 public:
  explicit PackerInput(std::u16string name) : name_(std::move(name)) {}
  ~PackerInput();
  PackerInput(const PackerInput&) = delete;
  PackerInput& operator=(const PackerInput&) = delete;

  const std::u16string& Name() const { return name_; }

  /// Waits up to `limitMs` a round for room. S_FALSE while flushing; kPushForced when it had to drop the oldest audio;
  /// kErrEndOfFile once ended, unless `restart`; kErrUnsupportedFormat for another format than the ring's, which a
  /// restart makes anew; E_ABORT when a flush began meanwhile.
  HRESULT PushAudio(const AudioBlock& block, bool restart, uint32_t limitMs);

  /// The audio of the interval's time, one plane for each channel, in `rate` and `bits` where they are not 0 (the
  /// input's own otherwise). `format` gets the input's channels at once, so they are known when the read fails, then
  /// the planes' rate and bits.
  HRESULT ReadPlanar(const FrameTimeRecord& interval, AudioPlanes& planes, uint32_t& planeBytes, int32_t rate,
                     int32_t bits, AudioFormatDesc& format, uint32_t limitMs, CEvent* cancel);
  /// The same as one interleaved block, in `format` where its fields are not 0; `format` gets what it is in.
  HRESULT ReadInterleaved(const FrameTimeRecord& interval, const uint8_t*& data, uint32_t& bytes,
                          AudioFormatDesc& format, uint32_t limitMs, CEvent* cancel);

  /// S_FALSE when it is the format in use; kErrUnsupportedFormat while audio of another one is still unread.
  HRESULT SetAudioFormat(const AudioFormatDesc& format);
  /// Empties the ring; with `flush`, pushes are refused and waits broken off until the next ResetRing, but for a read
  /// that begins a new stretch and names its caller's `cancel`: it waits on for the audio that follows.
  void ResetRing(bool flush);
  /// The sender's stream ended: reads take what is left.
  void MarkEnded();
  /// Lets pushes in again after an end, as a restart would.
  void ClearEnded();

  /// The ring's channels, rate and bits; zero before its first format.
  AudioFormatDesc RingFormat() const;

 private:
  /// With `margin`, a planar read also takes the samples on either side of it, for `Resample`.
  HRESULT ReadAudio(const FrameTimeRecord& interval, bool planar, uint32_t& bytes, WaveFormat* format, uint32_t limitMs,
                    CEvent* cancel, bool margin = false);
  /// Reads from `at`, or on from the last read. A frame that begins a new stretch reads `exact`ly from its own start,
  /// whatever jitter the ring forgives the frames after it.
  HRESULT TakeAudio(std::optional<Time> at, bool exact, bool planar, uint32_t wanted, int64_t available, bool margin);
  /// Brings the planes of the last read, of `frames` samples of `wave`, to `target`'s rate and bits, as the sender's
  /// whole sound resampled in one pass puts them: output sample j lies at j / rate. Plane k then lies in
  /// `resampled_[k]`; answers the bytes of each plane.
  uint32_t Resample(const WaveFormat& wave, int32_t frames, const AudioFormatDesc& target);

  const std::u16string name_;

  CEvent room_{CEvent::kManualReset, true};  ///< Room may have appeared.
  CEvent data_{CEvent::kManualReset};        ///< Audio was written.
  CEvent flush_{CEvent::kManualReset};       ///< On while flushing.
  /// Counts the flushes, so that one that began and ended while a push or read was between waits still breaks it off.
  std::atomic<uint64_t> flushes_ = 0;

  mutable std::mutex mutex_;  ///< Guards all below.
  AudioRing ring_;
  bool ended_ = false;
  int32_t restartMarker_ = 0;  ///< 1 after a restart of a running input, -1 of an ended one; a read takes it.
  /// A read that seeks skipped the ring to its start and waits on, or gave up waiting: until a read is taken, the
  /// ring's read counter stands where that skip or the next write put it, which is no place where a read ended.
  bool seekSkipped_ = false;
  std::vector<uint8_t> readBuffer_;
  std::array<AudioChannelConverter, kMaxAudioChannels> converters_;

  /// What a read at another rate takes beside its samples: planes of `kSoundMarginSamples` on either side, channel
  /// after channel, in the ring's format. Written by the read under the lock, and then by `Resample` on the same
  /// thread.
  struct Margin {
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
    int64_t first = 0;  ///< In the ring's count, the first sample of the read.
    std::optional<int64_t>
        keptFor;  ///< The first sample of the read that `before` leads up to, as the last read left it.
  } margin_;
  std::array<std::vector<uint8_t>, kMaxAudioChannels> resampled_;
};

}  // namespace drevo
