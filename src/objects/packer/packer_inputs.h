// The packer's inputs by name, and the mixer that lays the audio of all of them side by side in one block.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "objects/packer/packer_input.h"

namespace drevo {

/// The channel-grouping word of inputs with these channel counts, in order: the bit of each input's last channel is
/// set, and then every set bit whose next higher bit is also set is cleared. Only the first 32 channels have bits.
uint32_t ChannelGroupingWord(std::span<const int32_t> channels);

/// Any thread may call; the table's lock is never held across a push or a read. Mixing is for one thread at a time.
class PackerInputs {
 public:
  /// Names compare without ASCII case. With `create`, an input that is missing is made; when two threads make the same
  /// one, both get the first.
  std::shared_ptr<PackerInput> GetInput(std::u16string_view name, bool create);
  size_t Count() const;

  /// ResetRing on the named input, or on all without a name. kErrFileNotFound for an unknown name.
  HRESULT ResetInputs(std::optional<std::u16string_view> name, bool flush);
  /// Sets the named input's format, making it when needed. Without a format it removes the input, and without either
  /// all of them. kErrFileNotFound when there is no such input to remove.
  HRESULT SetInputAudioFormat(std::optional<std::u16string_view> name, const AudioFormatDesc* format);
  HRESULT MarkInputEnded(std::u16string_view name);
  /// After an end: the inputs take pushes again.
  void ClearEnded();
  void RemoveAll() { SetInputAudioFormat(std::nullopt, nullptr); }

  /// Channels summed, the highest rate and bits, and the grouping word of all inputs.
  AudioFormatDesc GetCombinedFormat() const;

  /// How long the read of one input's sound waits, asked again each time it has waited in vain: given how many of its
  /// waits have run out, the limit of the next one, or nothing where it waits no more.
  using SoundWait = std::function<std::optional<uint32_t>(int32_t timedOut)>;

  /// The audio of all inputs for the interval, channels side by side in the combined format. With one input, that
  /// input's audio in `format` where its fields are not 0. Each input's sound is waited for by `wait`, every input's
  /// alike: an input but the first that has none in time is silence; one that restarted after the position began is
  /// read from the interval's time.
  /// `data` is valid until the next mix; `format` gets the block's format. kErrNoAudioInput without inputs.
  HRESULT ReadMixedAudio(const FrameTimeRecord& interval, const uint8_t*& data, uint32_t& bytes,
                         AudioFormatDesc& format, const SoundWait& wait, CEvent* cancel);
  /// The same, each input's sound waited for once, up to `limitMs`.
  HRESULT ReadMixedAudio(const FrameTimeRecord& interval, const uint8_t*& data, uint32_t& bytes,
                         AudioFormatDesc& format, uint32_t limitMs, CEvent* cancel);

 private:
  std::vector<std::shared_ptr<PackerInput>> Snapshot() const;
  std::vector<std::shared_ptr<PackerInput>>::iterator Find(std::u16string_view name);
  std::vector<std::shared_ptr<PackerInput>>::const_iterator Find(std::u16string_view name) const;

  mutable std::shared_mutex mutex_;  ///< Guards the table.
  std::vector<std::shared_ptr<PackerInput>> inputs_;

  // The mixing thread's own.
  std::vector<uint8_t> planes_;
  std::vector<uint8_t> mix_;
};

}  // namespace drevo
