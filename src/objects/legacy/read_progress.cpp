/*
 * Judges whether sound up to a given time may still come. The reading side notes how far each
 * track was read and how many packets were queued, and other calls count those handled or dropped.
 * Each of those must match a SoundQueued since the last Restart, since a track holds sound while
 * `read` exceeds `handled`.
 */
#include "objects/legacy/read_progress.h"

#include <algorithm>

namespace drevo {

SoundOutlook OutlookOf(const ReadState& state, Time stop) {
  // In the packets waiting for a decoder, in the decoder, or being handed on.
  const bool held =
      std::ranges::any_of(state.sound, [](const ReadState::Sound& sound) { return sound.read > sound.handled; });
  // Held sound outweighs the end: it can still be given out after reading has ended.
  if (held) return SoundOutlook::kComing;
  if (state.ended) return SoundOutlook::kMissing;
  const bool readPast =
      std::ranges::any_of(state.sound, [&](const ReadState::Sound& sound) { return sound.readTo >= stop; });
  // For a stop of 500, one track read to 520 is enough for kUnknown; if all stand at 480, it is
  // kComing.
  return state.unmeasured || readPast ? SoundOutlook::kUnknown : SoundOutlook::kComing;
}

void ReadProgress::Restart() {
  const std::scoped_lock lock(mutex_);
  state_ = {};
}

void ReadProgress::PacketRead(std::u16string_view sound, Time start) {
  const std::scoped_lock lock(mutex_);
  // A packet of any stream withdraws the end.
  state_.ended = false;
  if (sound.empty()) return;
  Time& readTo = SoundOf(sound).readTo;
  // Stamps may step back: 460 after 500 leaves 500.
  readTo = std::max(readTo, start);
}

void ReadProgress::PacketUnmeasured() {
  const std::scoped_lock lock(mutex_);
  state_.ended = false;
  state_.unmeasured = true;
}

void ReadProgress::EndRead() {
  const std::scoped_lock lock(mutex_);
  state_.ended = true;
}

void ReadProgress::SoundQueued(std::u16string_view sound) {
  const std::scoped_lock lock(mutex_);
  ++SoundOf(sound).read;
}

void ReadProgress::SoundHandled(std::u16string_view sound) {
  const std::scoped_lock lock(mutex_);
  ++SoundOf(sound).handled;
}

void ReadProgress::SoundDropped(std::u16string_view sound, uint64_t count) {
  const std::scoped_lock lock(mutex_);
  SoundOf(sound).handled += count;
}

SoundOutlook ReadProgress::Outlook(Time stop) const {
  const std::scoped_lock lock(mutex_);
  return OutlookOf(state_, stop);
}

ReadState::Sound& ReadProgress::SoundOf(std::u16string_view name) {
  // The caller holds `mutex_`; a name not met before gets its entry here.
  const auto known = std::ranges::find(state_.sound, name, &ReadState::Sound::name);
  if (known != state_.sound.end()) return *known;
  return state_.sound.emplace_back(ReadState::Sound{.name = std::u16string(name)});
}

}  // namespace drevo
