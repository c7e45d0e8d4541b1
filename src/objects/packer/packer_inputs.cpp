/*
 * Keeps a table of named inputs behind a reader-writer lock and mixes their sound into one
 * interleaved block. Calls copy shared pointers out of the table and work on the inputs after the
 * lock is released, so a long push or read doesn't hold up a lookup. A mix with one input hands on
 * that input's own interleaved block. With several, each input is read as planes, the planes are
 * laid in `planes_` in table order and then interleaved into `mix_`; both buffers are reused from
 * mix to mix without a lock.
 */
#include "objects/packer/packer_inputs.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "media/audio/sample_conversion.h"
#include "platform/text/case.h"

namespace drevo {

namespace {

/// Reads by `read`, given the limit of its wait, until it no longer times out or `wait` waits no more.
template <typename Read>
HRESULT ReadWaiting(const PackerInputs::SoundWait& wait, CEvent* cancel, Read read) {
  // Stays the answer when `wait` refuses even the first round, so `read` may never run.
  HRESULT result = kErrTimeout;
  for (int32_t timedOut = 0; result == kErrTimeout; ++timedOut) {
    const std::optional<uint32_t> limit = wait(timedOut);
    if (!limit) break;
    // Checked only between rounds; during a round `read` has to watch `cancel` itself.
    if (timedOut > 0 && cancel && cancel->IsSet()) return E_ABORT;
    result = read(*limit);
  }
  return result;
}

}  // namespace

uint32_t ChannelGroupingWord(std::span<const int32_t> channels) {
  uint32_t word = 0;
  int32_t total = 0;
  for (const int32_t count : channels) {
    total += std::max(count, 0);
    // Counts {1, 1, 2} give totals 1, 2 and 4, so bits 0, 1 and 3: word 11. A count of 0 repeats
    // the last total and adds no bit.
    if (total >= 1 && total <= 32) word |= 1u << (total - 1);
  }
  // Going upwards, each bit is tested against a neighbour not yet changed, so a run keeps just its
  // highest bit: 11 becomes 10. Bit 31 has no higher neighbour, hence the end at 30.
  for (int bit = 0; bit <= 30; ++bit) {
    if ((word >> bit & 1) && (word >> (bit + 1) & 1)) word &= ~(1u << bit);
  }
  return word;
}

std::vector<std::shared_ptr<PackerInput>>::iterator PackerInputs::Find(std::u16string_view name) {
  return std::ranges::find_if(inputs_, [&](const auto& input) { return EqualsNoCase(input->Name(), name); });
}

std::vector<std::shared_ptr<PackerInput>>::const_iterator PackerInputs::Find(std::u16string_view name) const {
  return std::ranges::find_if(inputs_, [&](const auto& input) { return EqualsNoCase(input->Name(), name); });
}

std::shared_ptr<PackerInput> PackerInputs::GetInput(std::u16string_view name, bool create) {
  {
    const std::shared_lock lock(mutex_);
    if (const auto found = Find(name); found != inputs_.end()) return *found;
  }
  if (!create) return nullptr;
  const std::unique_lock lock(mutex_);
  // Looked up again because another thread may have added the name between the two locks.
  if (const auto found = Find(name); found != inputs_.end()) return *found;
  return inputs_.emplace_back(std::make_shared<PackerInput>(std::u16string(name)));
}

size_t PackerInputs::Count() const {
  const std::shared_lock lock(mutex_);
  return inputs_.size();
}

// The copied pointers keep the inputs alive even if they are removed from the table while the
// caller still uses them.
std::vector<std::shared_ptr<PackerInput>> PackerInputs::Snapshot() const {
  const std::shared_lock lock(mutex_);
  return inputs_;
}

HRESULT PackerInputs::ResetInputs(std::optional<std::u16string_view> name, bool flush) {
  if (name) {
    const auto input = GetInput(*name, false);
    if (!input) return kErrFileNotFound;
    input->ResetRing(flush);
    return S_OK;
  }
  for (const auto& input : Snapshot()) input->ResetRing(flush);
  return S_OK;
}

HRESULT PackerInputs::SetInputAudioFormat(std::optional<std::u16string_view> name, const AudioFormatDesc* format) {
  if (format && name) return GetInput(*name, true)->SetAudioFormat(*format);
  // Declared before the lock, so it is destroyed after it: an input whose last owner is this
  // vector is torn down with the table free again.
  std::vector<std::shared_ptr<PackerInput>> removed;  // let go of outside the lock
  const std::unique_lock lock(mutex_);
  if (!name) {
    removed.swap(inputs_);
    return S_OK;
  }
  const auto found = Find(*name);
  if (found == inputs_.end()) return kErrFileNotFound;
  removed.push_back(std::move(*found));
  inputs_.erase(found);
  return S_OK;
}

HRESULT PackerInputs::MarkInputEnded(std::u16string_view name) {
  const auto input = GetInput(name, false);
  if (!input) return kErrFileNotFound;
  input->MarkEnded();
  return S_OK;
}

void PackerInputs::ClearEnded() {
  for (const auto& input : Snapshot()) input->ClearEnded();
}

// Rate and bits are chosen separately and may come from different inputs: 2 channels at 48000/16
// and 1 at 44100/24 give 3 at 48000/24, with word 4. An input without a format yet counts as zeros
// and changes nothing.
AudioFormatDesc PackerInputs::GetCombinedFormat() const {
  AudioFormatDesc combined;
  std::vector<int32_t> channels;
  for (const auto& input : Snapshot()) {
    const AudioFormatDesc own = input->RingFormat();
    combined.channels += own.channels;
    combined.sampleRate = std::max(combined.sampleRate, own.sampleRate);
    combined.bitsPerSample = std::max(combined.bitsPerSample, own.bitsPerSample);
    channels.push_back(own.channels);
  }
  combined.trackMask = ChannelGroupingWord(channels);
  return combined;
}

HRESULT PackerInputs::ReadMixedAudio(const FrameTimeRecord& interval, const uint8_t*& data, uint32_t& bytes,
                                     AudioFormatDesc& format, uint32_t limitMs, CEvent* cancel) {
  const SoundWait once = [limitMs](int32_t timedOut) { return timedOut == 0 ? std::optional(limitMs) : std::nullopt; };
  return ReadMixedAudio(interval, data, bytes, format, once, cancel);
}

HRESULT PackerInputs::ReadMixedAudio(const FrameTimeRecord& interval, const uint8_t*& data, uint32_t& bytes,
                                     AudioFormatDesc& format, const SoundWait& wait, CEvent* cancel) {
  data = nullptr;
  bytes = 0;
  const auto inputs = Snapshot();
  if (inputs.empty()) return kErrNoAudioInput;
  if (inputs.size() == 1) {
    const AudioFormatDesc asked = format;
    const HRESULT result = ReadWaiting(wait, cancel, [&](uint32_t limitMs) {
      // The read overwrites `format` with what it delivers, so every round must start from the
      // caller's request again.
      format = asked;
      return inputs[0]->ReadInterleaved(interval, data, bytes, format, limitMs, cancel);
    });
    format.trackMask = asked.trackMask;
    return result;
  }

  // Every input's planes are converted to the combined rate and bits, and padded or cut to the first one's length.
  const AudioFormatDesc combined = GetCombinedFormat();
  const int32_t sampleBytes = BytesPerSample(combined.bitsPerSample);
  // Refused before `sampleBytes` is used as a divisor below.
  if (!IsValidSampleBits(combined.bitsPerSample)) return kErrUnsupportedFormat;
  struct Part {
    AudioPlanes planes;
    uint32_t planeBytes;
    int32_t channels;
  };
  std::vector<Part> parts;
  std::vector<int32_t> channelCounts;
  for (size_t i = 0; i < inputs.size(); ++i) {
    Part part{};
    AudioFormatDesc own;
    const auto read = [&](const FrameTimeRecord& at) {
      return ReadWaiting(wait, cancel, [&](uint32_t limitMs) {
        return inputs[i]->ReadPlanar(at, part.planes, part.planeBytes, combined.sampleRate, combined.bitsPerSample, own,
                                     limitMs, cancel);
      });
    };
    HRESULT result = read(interval);
    if (i > 0 && result == kErrWrongState) {
      // This input restarted after the main frame that began the new position was mixed (it seeks on its own, or its
      // first audio came late). No later main frame marks a new position, so its restart is taken here, at this
      // interval's time; else it would stay silent until the next seek.
      FrameTimeRecord restarted = interval;
      restarted.flags |= kFrameDiscontinuity;
      result = read(restarted);
    }
    // The first input sets the length of the block, so its failure ends the mix. Any failure of
    // another one, an abort included, becomes silence.
    if (Failed(result)) {
      if (i == 0) return result;
      part.planes.fill(nullptr);
      part.planeBytes = 0;
    }
    // `own` gets the channel count even when the read fails, so a silent input keeps its place and
    // the channels after it don't shift.
    part.channels = std::clamp(own.channels, 0, kMaxAudioChannels);
    channelCounts.push_back(part.channels);
    parts.push_back(part);
  }
  // Cut to whole samples: 1000 bytes of 3-byte samples become 999, which is 333 frames.
  const uint32_t planeBytes = parts[0].planeBytes / sampleBytes * sampleBytes;
  const int32_t frames = static_cast<int32_t>(planeBytes / sampleBytes);
  int32_t channels = 0;
  for (const Part& part : parts) channels += part.channels;
  channels = std::min(channels, kMaxAudioChannels);

  try {
    // Zeroed anew for each mix, since whatever the copies below leave untouched is heard as
    // silence.
    planes_.assign(size_t{planeBytes} * channels, 0);
    // Only ever grows, so its size may exceed the block; `bytes` alone tells the length.
    mix_.resize(std::max(mix_.size(), planes_.size()));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  std::array<const uint8_t*, kMaxAudioChannels> order{};
  int32_t next = 0;
  for (const Part& part : parts) {
    for (int32_t channel = 0; channel < part.channels && next < channels; ++channel, ++next) {
      uint8_t* to = planes_.data() + static_cast<size_t>(next) * planeBytes;
      // With 1920 bytes wanted and 1600 read, the last 320 stay zero; a longer plane is cut at
      // 1920.
      if (part.planes[channel]) std::memcpy(to, part.planes[channel], std::min(part.planeBytes, planeBytes));
      order[next] = to;
    }
  }
  InterleaveSampleBytes(sampleBytes, order.data(), channels, frames, mix_.data());

  data = mix_.empty() ? nullptr : mix_.data();
  bytes = planeBytes * channels;
  // The word is built from the channel counts these reads reported, not taken from `combined`.
  format = {channels, combined.sampleRate, combined.bitsPerSample, ChannelGroupingWord(channelCounts)};
  return S_OK;
}

}  // namespace drevo
