// The buffer of one packer input's audio: a byte ring that knows which stretch of its sender's time line it holds.
//
// Writers place audio at a time, padding gaps with silence and dropping overlaps; readers take audio for a time, with
// silence in front of audio that starts late and stale audio skipped. Jitter of up to 256 samples either way is simply
// absorbed. A "sample" is one sample of every channel; sample counts are at the format's rate.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "drevo/records.h"
#include "media/format/audio_format.h"

namespace drevo {

/// Conversions at `rate`, exact for whole seconds; 0 when the rate is 0. Samples round to the nearest, times toward
/// zero.
int64_t Time100nsToSamples(Time time, uint32_t rate);
Time SamplesToTime100ns(int64_t samples, uint32_t rate);

/// A ring of bytes that overwrites its oldest bytes when it is full. Not thread-safe.
class ByteRing {
 public:
  /// Empties the ring and gives it room for `capacity` bytes; false when that cannot be had.
  bool Allocate(uint32_t capacity);
  void Clear() { read_ = 0, write_.reset(); }

  uint32_t Capacity() const { return static_cast<uint32_t>(data_.size()); }
  bool IsEmpty() const { return !write_; }
  uint32_t Used() const;
  uint32_t ReadPosition() const { return read_; }
  uint32_t WritePosition() const { return write_.value_or(kEmptyWrite); }

  /// Appends `n` bytes, or zeros when `data` is null. False, writing nothing, without room or when `n` exceeds the
  /// capacity. Bytes beyond the capacity push out the oldest, and `dropped` tells how many.
  bool Write(const uint8_t* data, uint32_t n, uint32_t* dropped = nullptr);
  /// Copies up to `n` of the oldest bytes without consuming them; the count copied.
  uint32_t Peek(uint8_t* to, uint32_t n) const;
  /// Consumes `n` bytes, at most all.
  void Drop(uint32_t n);

  /// The oldest `n` bytes (at most all) as the run before the wrap point and the run after it.
  struct Runs {
    const uint8_t* first;
    uint32_t firstBytes;
    const uint8_t* second;
    uint32_t secondBytes;
  };
  Runs Oldest(uint32_t n) const;

 private:
  static constexpr uint32_t kEmptyWrite = 0xFFFFFFFF;

  std::vector<uint8_t> data_;
  uint32_t read_ = 0;
  std::optional<uint32_t> write_;  ///< Just after the newest byte; equal to `read_` when full.
};

/// The ring with its wave format and two sample counters. It holds the samples [oldest, write counter). Not
/// thread-safe: the packer input's lock guards it.
class AudioRing {
 public:
  /// Empties the ring and makes room for `milliseconds` of `format`; false when that is no room at all.
  bool Init(uint32_t milliseconds, const WaveFormat& format);
  /// Empties the ring and zeroes both counters.
  void Reset();

  const WaveFormat& Format() const { return format_; }
  bool HasCapacity() const { return bytes_.Capacity() != 0; }
  bool HoldsAudio() const { return !bytes_.IsEmpty(); }
  uint32_t UsedBytes() const { return bytes_.Used(); }
  uint32_t CapacityBytes() const { return bytes_.Capacity(); }
  int64_t CapacitySamples() const { return Align() ? bytes_.Capacity() / Align() : 0; }

  int64_t ReadCounter() const { return readCounter_; }
  int64_t WriteCounter() const { return writeCounter_; }
  /// The first sample that is held.
  int64_t OldestSample() const { return writeCounter_ - (Align() ? bytes_.Used() / Align() : 0); }
  int64_t Samples(Time time) const { return Time100nsToSamples(time, format_.sampleRate); }
  Time ReadTime() const { return SamplesToTime100ns(readCounter_, format_.sampleRate); }
  Time WriteTime() const { return SamplesToTime100ns(writeCounter_, format_.sampleRate); }

  /// Places `n` bytes (silence when `data` is null) at `time`, or after the newest audio when there is none. False
  /// when they do not fit at all.
  bool WriteAt(std::optional<Time> time, const uint8_t* data, uint32_t n);
  /// Pads with silence up to `time`; false when nothing was written.
  bool FillGapTo(Time time);
  /// Drops what lies before `time`; false when that was less than 17 samples of held audio.
  bool SkipToTime(Time time);

  /// Sets the read counter to `time` (the oldest sample without one), puts silence for audio that starts later in
  /// front of `to` (zeroed only with `zeroFill`) and moves `to` and `n` past it, and drops audio that lies before.
  /// Audio that starts or ends within a few milliseconds of `time` is taken for jitter and read as it is, unless the
  /// read is `exact`: then it starts within a sample of `time`. True when silence covered the whole request; else the
  /// caller takes min(n, used) bytes.
  bool PrepareRead(std::optional<Time> time, uint8_t*& to, uint32_t& n, bool zeroFill, bool exact = false);
  /// The sample that the data of a PrepareRead at `time` begins with: the one at `time`, or, where the held audio
  /// starts within the jitter of it and is read as it is, the oldest.
  int64_t ReadStart(std::optional<Time> time, bool exact = false) const;
  /// The reader consumed `n` bytes from the read counter on.
  void CommitRead(uint32_t n);
  /// Copies up to `n` of the oldest bytes without consuming them.
  uint32_t Peek(uint8_t* to, uint32_t n) const { return bytes_.Peek(to, n); }

  /// Splits up to `frames` of the oldest samples into one plane for each of `channels`, consuming nothing; `bytes`
  /// gets the interleaved bytes that were split. False for a sample size other than 1 to 4 bytes.
  bool ReadPlanar(uint8_t* const* planes, int32_t channels, int32_t frames, uint32_t& bytes) const;
  /// The same after PrepareRead at `time`, with silence in front of each plane for audio that starts later.
  bool ReadPlanarAt(std::optional<Time> time, uint8_t* const* planes, int32_t frames, bool exact = false);
  /// Copies the samples from `first` on, `frames` of them, into one plane for each channel, with silence for those
  /// that are not held; consumes nothing. False for a sample size other than 1 to 4 bytes.
  bool PeekPlanarFrom(int64_t first, int32_t frames, uint8_t* const* planes) const;

 private:
  uint32_t Align() const { return format_.blockAlign; }
  /// Consumes `bytes` from the front, emptying the ring at or beyond its end.
  void DropFront(int64_t bytes);

  ByteRing bytes_;
  WaveFormat format_;
  int64_t readCounter_ = 0;
  int64_t writeCounter_ = 0;
};

}  // namespace drevo
