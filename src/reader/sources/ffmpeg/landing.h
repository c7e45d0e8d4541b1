// Judges the packets that follow a rough seek, and keeps those that playing from the target needs.
#pragma once

#include <deque>
#include <optional>

#include "reader/sources/ffmpeg/seekable_input.h"

namespace drevo {

using PacketList = std::deque<ComPtr<MPacket>>;

/// The entry is the packet of the lead stream at which decoding starts.
class Landing {
 public:
  enum class Entry {
    kFirstKeyFrame,        ///< The first key frame, wherever it lies.
    kFirstKeyFrameInTime,  ///< The first key frame, provided that it shows at or before the target.
    kLastKeyFrameInTime,   ///< The last such key frame: reading goes on to the target.
    /// The same among key frames that carry a presentation time: a decoder has none to give a picture without one.
    kLastStampedKeyFrameInTime,
  };
  enum class Verdict { kReadOn, kSettled, kOvershot };

  /// With `atStart` nothing lies before the first packet, so that is an entry whatever it is. With `knowsEntry` the
  /// first entry that the landing meets is known to be the last in time, as an index of what was read tells: it
  /// settles there, and what follows is read on as play reads it, while the pictures from the entry are decoded.
  Landing(Time target, Entry wanted, LeadStream lead, bool atStart, bool knowsEntry = false)
      : target_(target), wanted_(wanted), lead_(lead), atStart_(atStart), knowsEntry_(knowsEntry) {}

  Verdict Add(ComPtr<MPacket> packet);

  bool IsLead(const MPacket& packet) const { return packet.StreamIndex() == lead_.index; }
  bool HasEntry() const { return hasEntry_; }
  bool ReadsToTarget() const {
    return wanted_ == Entry::kLastKeyFrameInTime || wanted_ == Entry::kLastStampedKeyFrameInTime;
  }

  /// In read order. No video comes before the entry.
  PacketList TakePackets() { return std::move(kept_); }

 private:
  Verdict AddLead(ComPtr<MPacket> packet);
  /// Judges the key frame at `kept_[at]`, which shows by `time` at the latest; the packets after it are kept already.
  Verdict JudgeKeyFrame(size_t at, Time time);
  /// Where the key frame that waits for its place shows at the latest, as `packet`, the lead's next one, tells; nothing
  /// while that is still unknown.
  std::optional<Time> PlaceOfUnplaced(const MPacket& packet);
  /// Drops what ends before the entry, of the packets kept before `end`.
  void DropWhatEndsBefore(const MPacket& entry, size_t end);

  Time target_;
  Entry wanted_;
  LeadStream lead_;
  bool atStart_;
  bool knowsEntry_;
  bool hasEntry_ = false;
  PacketList kept_;
  /// An MPEG-1 or MPEG-2 key frame without a presentation time that begins its group, kept with the packets after it
  /// until a picture of its group with a stamp tells where it shows: the decoding time that FFmpeg makes up for it
  /// after a seek by bytes need not be the one that reading from the start gives.
  struct Unplaced {
    size_t at;
    uint16_t temporalReference;
    int waited = 0;
  };
  std::optional<Unplaced> unplaced_;
};

}  // namespace drevo
