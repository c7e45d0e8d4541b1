// How far a legacy input has read its source since its last position, and whether any of its sound is still on its way
// to the receiver: what tells sound that comes late from sound that the source lacks.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drevo/records.h"
#include "objects/packer/sound_outlook.h"

namespace drevo {

/// What has been read and handed on since the last position.
struct ReadState {
  struct Sound {
    std::u16string name;
    uint64_t read = 0;      ///< Packets queued for the stream's decoder.
    uint64_t handled = 0;   ///< Of those, decoded and their sound handed to the receiver.
    Time readTo = kNoTime;  ///< The latest start of a packet read, by its stamp, on the input's time line.
  };
  /// The stamps cannot be put on the time line, as where a seek by bytes retimes the frames.
  bool unmeasured = false;
  bool ended = false;  ///< The reading reached the end of the source.
  std::vector<Sound> sound;
};

/// Whether the sound of a stretch that ends at `stop` is still coming. Sound that is read and not yet handed on comes,
/// and so does what is not read yet, which a file may store well after the pictures of its time; a source read to its
/// end with all of it handed on lacks what it has not given. Where the sound's packets are read beyond the stretch and
/// all handed on, nothing can be told: their stamps may lie apart from where their sound is placed.
SoundOutlook OutlookOf(const ReadState& state, Time stop);

/// The reading thread reports its packets, the decoding threads what they have handed on, and the mix asks. Any thread
/// may call.
class ReadProgress {
 public:
  /// A new position: nothing of it has been read.
  void Restart();
  /// A packet read, after the end too as from a file that grows; of the named stream of sound, stamped `start` on the
  /// input's time line, or of another stream.
  void PacketRead(std::u16string_view sound = {}, Time start = kNoTime);
  void PacketUnmeasured();
  void EndRead();
  /// A packet queued for the named stream of sound's decoder, and one that it has decoded and handed on.
  void SoundQueued(std::u16string_view sound);
  void SoundHandled(std::u16string_view sound);
  /// Packets queued for the named stream of sound's decoder that were thrown away, and so are not coming.
  void SoundDropped(std::u16string_view sound, uint64_t count);

  SoundOutlook Outlook(Time stop) const;

 private:
  ReadState::Sound& SoundOf(std::u16string_view name);

  mutable std::mutex mutex_;
  ReadState state_;
};

}  // namespace drevo
