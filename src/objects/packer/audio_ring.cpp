/*
 * Keeps interleaved audio in a byte ring and ties it to a time line counted in samples. ByteRing
 * handles wrapping and overwrites the oldest bytes when full; AudioRing turns time stamps into
 * sample positions and fills gaps, trims overlaps or drops stale audio to match. A consuming read
 * goes through PrepareRead, which sets readCounter_, and then CommitRead, which advances it and
 * frees the bytes. ReadStart and PeekPlanarFrom look without changing anything.
 */
#include "objects/packer/audio_ring.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "media/audio/sample_conversion.h"

namespace drevo {
namespace {

/// Gaps and overlaps up to this many samples are jitter: audio is appended as it comes.
constexpr int64_t kJitterSamples = 256;
/// A read or skip that ends this close after the oldest sample consumes nothing.
constexpr int64_t kSkipTolerance = 16;
/// No ring grows beyond this, whatever its format claims.
constexpr uint64_t kMaxRingBytes = uint64_t{1} << 30;

int32_t RingSampleBytes(uint16_t bits) {
  switch (bits) {
    case 8: return 1;
    case 16: return 2;
    case 20:
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

}  // namespace

int64_t Time100nsToSamples(Time time, uint32_t rate) {
  // To the nearest sample: a stamp in 100 ns lies within half a unit of its sample, so none is taken for the one
  // before.
  const Time seconds = time / kSecond;
  const int64_t rest = (time - seconds * kSecond) * rate;
  // Sample 1 at 48,000 Hz is stamped 208, or 0.998 of a sample: adding half a second's units
  // before dividing gives 1, where plain division gives 0. The half takes the sign of the rest, so
  // negative times round alike.
  return seconds * rate + (rest + (rest < 0 ? -kSecond / 2 : kSecond / 2)) / kSecond;
}

Time SamplesToTime100ns(int64_t samples, uint32_t rate) {
  if (rate == 0) return 0;
  // Converting whole seconds apart from the rest keeps the products small.
  return samples / rate * kSecond + samples % rate * kSecond / rate;
}

// ByteRing

bool ByteRing::Allocate(uint32_t capacity) {
  Clear();
  try {
    data_.assign(capacity, 0);
    data_.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    data_ = {};
  }
  // A failed allocation leaves an empty vector, so it is reported here; so is a capacity of 0,
  // which serves to release the ring.
  return data_.size() == capacity && capacity != 0;
}

uint32_t ByteRing::Used() const {
  if (!write_) return 0;
  // An empty ring has no write_, so equal positions mean a full one. With a capacity of 100, read_
  // at 80 and write_ at 20, 40 bytes are held.
  return *write_ > read_ ? *write_ - read_ : *write_ + Capacity() - read_;
}

bool ByteRing::Write(const uint8_t* data, uint32_t n, uint32_t* dropped) {
  if (dropped) *dropped = 0;
  if (data_.empty() || n > Capacity()) return false;
  // Going on would give write_ a value, and an empty ring would then count as holding bytes.
  if (n == 0) return true;
  const uint32_t used = Used();
  const uint32_t at = write_.value_or(0);
  const uint32_t first = std::min(n, Capacity() - at);
  const auto put = [&](uint32_t offset, uint32_t to, uint32_t count) {
    if (data) {
      std::memcpy(data_.data() + to, data + offset, count);
    } else {
      std::memset(data_.data() + to, 0, count);
    }
  };
  put(0, at, first);
  put(first, 0, n - first);
  const auto end = static_cast<uint32_t>((uint64_t{at} + n) % Capacity());
  // With 90 of 100 bytes held, writing 30 overwrites the oldest 20, and reading resumes at the new
  // end.
  if (uint64_t{used} + n > Capacity()) {
    read_ = end;
    if (dropped) *dropped = static_cast<uint32_t>(uint64_t{used} + n - Capacity());
  }
  write_ = end;
  return true;
}

ByteRing::Runs ByteRing::Oldest(uint32_t n) const {
  const uint32_t count = std::min(n, Used());
  const uint32_t first = std::min(count, Capacity() - read_);
  return {data_.data() + read_, first, data_.data(), count - first};
}

uint32_t ByteRing::Peek(uint8_t* to, uint32_t n) const {
  if (!to || data_.empty()) return 0;
  const Runs runs = Oldest(n);
  std::memcpy(to, runs.first, runs.firstBytes);
  std::memcpy(to + runs.firstBytes, runs.second, runs.secondBytes);
  return runs.firstBytes + runs.secondBytes;
}

void ByteRing::Drop(uint32_t n) {
  // Moving read_ onto write_ would make the emptied ring look full.
  if (n >= Used()) return Clear();
  read_ = static_cast<uint32_t>((uint64_t{read_} + n) % Capacity());
}

// AudioRing

bool AudioRing::Init(uint32_t milliseconds, const WaveFormat& format) {
  Reset();
  format_ = format;
  uint64_t capacity = uint64_t{format.bytesPerSecond} * milliseconds / 1000;
  // Whole frames only, so no frame is split where the ring wraps: 882 bytes with a block of 4
  // become 880. The planar reads rely on this.
  if (format.blockAlign) capacity -= capacity % format.blockAlign;
  if (capacity == 0 || capacity > kMaxRingBytes || format.blockAlign == 0) {
    bytes_.Allocate(0);
    return false;
  }
  return bytes_.Allocate(static_cast<uint32_t>(capacity));
}

void AudioRing::Reset() {
  bytes_.Clear();
  readCounter_ = writeCounter_ = 0;
}

void AudioRing::DropFront(int64_t bytes) {
  if (bytes >= bytes_.Used()) return bytes_.Clear();
  bytes_.Drop(static_cast<uint32_t>(bytes));
}

// Places a block by its time. With writing at sample 1000, a block for 1300 is preceded by 300
// silent samples, one for 600 loses its first 400, and one for 1100 is simply appended at 1000.
// Without a time it goes to the end.
bool AudioRing::WriteAt(std::optional<Time> time, const uint8_t* data, uint32_t n) {
  if (!Align() || !HasCapacity()) return false;
  const int64_t at = time ? Samples(*time) : writeCounter_;
  // An empty ring has no position to keep, so the block's own becomes the origin.
  if (!HoldsAudio()) readCounter_ = writeCounter_ = at;
  const int64_t gap = at - writeCounter_;
  if (gap > kJitterSamples) {
    if (gap < CapacitySamples()) {
      bytes_.Write(nullptr, static_cast<uint32_t>(gap * Align()));
    } else {
      // The silence alone would push out all held audio, so the ring is emptied and restarts at
      // the new position.
      bytes_.Clear();
    }
    writeCounter_ = at;
  } else if (gap < -kJitterSamples) {
    const auto skip = static_cast<uint32_t>(std::min<int64_t>(n, -gap * Align()));
    if (data) data += skip;
    n -= skip;
    if (n == 0) return true;
  }
  if (!bytes_.Write(data, n)) return false;
  writeCounter_ += n / Align();
  return true;
}

// Returns true only when the write position moved over a gap; an empty ring merely adopts the
// time.
bool AudioRing::FillGapTo(Time time) {
  const int64_t at = Samples(time);
  if (!HoldsAudio()) {
    readCounter_ = writeCounter_ = at;
    return false;
  }
  const int64_t gap = at - writeCounter_;
  if (gap <= kJitterSamples) return false;
  if (gap >= CapacitySamples()) {
    bytes_.Clear();
  } else {
    bytes_.Write(nullptr, static_cast<uint32_t>(gap * Align()));
  }
  writeCounter_ = at;
  return true;
}

bool AudioRing::SkipToTime(Time time) {
  const int64_t at = Samples(time);
  if (!HoldsAudio()) {
    readCounter_ = writeCounter_ = at;
    return true;
  }
  const int64_t ahead = at - OldestSample();
  if (ahead <= kSkipTolerance) return false;
  const int64_t bytes = ahead * Align();
  // The target lies beyond the newest sample, so the next write is expected there.
  if (bytes > bytes_.Used()) writeCounter_ = at;
  DropFront(bytes);
  return true;
}

// Aligns the ring with the time asked for and moves `to` and `n` past any leading silence. If the
// oldest sample is 1000 and 1000 samples are read from 400, the first 600 are silence and 400
// remain to be read. True means that silence covers the whole request.
bool AudioRing::PrepareRead(std::optional<Time> time, uint8_t*& to, uint32_t& n, bool zeroFill, bool exact) {
  if (!Align()) return false;
  readCounter_ = time ? Samples(*time) : OldestSample();
  const int64_t lead = OldestSample() - readCounter_;
  // Times rounded to the sample may put one a sample away.
  const int64_t jitter = exact ? 1 : kJitterSamples;
  if (lead > jitter) {
    const auto silence = static_cast<uint32_t>(std::min<int64_t>(n, lead * Align()));
    if (zeroFill && to) std::memset(to, 0, silence);
    if (to) to += silence;
    n -= silence;
    if (n == 0) return true;
  } else if (lead < -jitter) {
    const int64_t stale = -lead * Align();
    if (stale > bytes_.Used()) {
      Reset();
    } else {
      DropFront(stale);
    }
  }
  if (const uint32_t used = bytes_.Used(); n > used && zeroFill && to) std::memset(to + used, 0, n - used);
  return false;
}

// Mirrors the jitter rule of PrepareRead without touching the ring: within the tolerance, the
// answer is the oldest sample and not the one asked for.
int64_t AudioRing::ReadStart(std::optional<Time> time, bool exact) const {
  const int64_t asked = time ? Samples(*time) : OldestSample();
  const int64_t lead = OldestSample() - asked;
  const int64_t jitter = exact ? 1 : kJitterSamples;
  return HoldsAudio() && lead <= jitter && lead >= -jitter ? OldestSample() : asked;
}

void AudioRing::CommitRead(uint32_t n) {
  if (!Align()) return;
  readCounter_ += n / Align();
  const int64_t oldest = OldestSample();
  // A tiny advance leaves the samples in place, while readCounter_ still records it.
  if (readCounter_ <= oldest + kSkipTolerance) return;
  const int64_t bytes = (readCounter_ - oldest) * Align();
  if (bytes > bytes_.Used()) writeCounter_ = readCounter_;
  DropFront(bytes);
}

bool AudioRing::ReadPlanar(uint8_t* const* planes, int32_t channels, int32_t frames, uint32_t& bytes) const {
  bytes = 0;
  const int32_t sampleBytes = RingSampleBytes(format_.bitsPerSample);
  if (sampleBytes == 0 || !planes || channels < 1 || channels > kMaxAudioChannels || frames < 0) return false;
  const int64_t frameBytes = int64_t{sampleBytes} * channels;
  const int64_t total = frameBytes * frames;
  if (total == 0) return true;
  if (!HasCapacity()) return false;
  const ByteRing::Runs runs = bytes_.Oldest(static_cast<uint32_t>(std::min<int64_t>(total, UINT32_MAX)));
  // Both runs hold whole frames when `channels` matches the ring's format, so the second continues
  // at the next frame of each plane.
  const auto firstFrames = static_cast<int32_t>(runs.firstBytes / frameBytes);
  DeinterleaveSampleBytes(sampleBytes, runs.first, channels, firstFrames, planes);
  std::array<uint8_t*, kMaxAudioChannels> rest;
  for (int32_t channel = 0; channel < channels; ++channel) rest[channel] = planes[channel] + firstFrames * sampleBytes;
  DeinterleaveSampleBytes(sampleBytes, runs.second, channels, static_cast<int32_t>(runs.secondBytes / frameBytes),
                          rest.data());
  bytes = runs.firstBytes + runs.secondBytes;
  return true;
}

bool AudioRing::ReadPlanarAt(std::optional<Time> time, uint8_t* const* planes, int32_t frames, bool exact) {
  const int32_t channels = format_.channels;
  if (!planes || !Align() || channels < 1 || channels > kMaxAudioChannels || frames < 0) return false;
  const uint32_t asked = static_cast<uint32_t>(frames) * Align();
  uint32_t n = asked;
  // Passed so that PrepareRead has a pointer to advance; without zero filling it writes nothing
  // there. The silence is written per plane below.
  uint8_t* scratch = planes[0];
  const bool covered = PrepareRead(time, scratch, n, false, exact);
  const uint32_t leadBytes = asked - n;
  std::array<uint8_t*, kMaxAudioChannels> rest;
  for (int32_t channel = 0; channel < channels; ++channel) {
    // leadBytes counts interleaved bytes: 600 stereo frames of 16 bits are 2400, hence 1200 in
    // each plane.
    std::memset(planes[channel], 0, leadBytes / channels);
    rest[channel] = planes[channel] + leadBytes / channels;
  }
  if (covered) return true;
  uint32_t bytes = 0;
  return ReadPlanar(rest.data(), channels, frames - static_cast<int32_t>(leadBytes / Align()), bytes);
}

// Copies the part of the asked range that the ring holds and leaves silence around it. With
// samples 1000 to 1099 held, asking for 300 from 900 fills the middle 100.
bool AudioRing::PeekPlanarFrom(int64_t first, int32_t frames, uint8_t* const* planes) const {
  const int32_t sampleBytes = RingSampleBytes(format_.bitsPerSample);
  const int32_t channels = format_.channels;
  if (sampleBytes == 0 || !planes || channels < 1 || channels > kMaxAudioChannels || frames < 0) return false;
  for (int32_t channel = 0; channel < channels; ++channel)
    std::memset(planes[channel], 0, static_cast<size_t>(frames) * sampleBytes);
  const int64_t from = std::max(first, OldestSample());
  const int64_t to = std::min(first + frames, writeCounter_);
  if (!HoldsAudio() || from >= to) return true;

  // The held samples lie in up to two runs of bytes.
  const ByteRing::Runs runs = bytes_.Oldest(bytes_.Used());
  const int64_t skip = (from - OldestSample()) * Align();
  std::array<uint8_t*, kMaxAudioChannels> at;
  for (int32_t channel = 0; channel < channels; ++channel) at[channel] = planes[channel] + (from - first) * sampleBytes;
  int64_t left = to - from;
  // Advances `at` and `left`, so the second run carries on where the first stopped.
  const auto take = [&](const uint8_t* run, int64_t runBytes, int64_t offset) {
    const int64_t count = std::min<int64_t>(left, std::max<int64_t>(runBytes - offset, 0) / Align());
    if (count <= 0) return;
    DeinterleaveSampleBytes(sampleBytes, run + offset, channels, static_cast<int32_t>(count), at.data());
    for (int32_t channel = 0; channel < channels; ++channel) at[channel] += count * sampleBytes;
    left -= count;
  };
  take(runs.first, runs.firstBytes, skip);
  // If the start lies past the first run, the remainder of the skip applies here; otherwise this
  // run is read from its beginning.
  take(runs.second, runs.secondBytes, std::max<int64_t>(skip - runs.firstBytes, 0));
  return true;
}

}  // namespace drevo
