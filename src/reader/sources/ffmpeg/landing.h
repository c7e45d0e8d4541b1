// Judges the packets that follow a rough seek, and keeps those that playing from the target needs.
#pragma once

#include <deque>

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

  /// With `atStart` nothing lies before the first packet, so that is an entry whatever it is.
  Landing(Time target, Entry wanted, LeadStream lead, bool atStart)
      : target_(target), wanted_(wanted), lead_(lead), atStart_(atStart) {}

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
  void DropWhatEndsBefore(const MPacket& entry);

  Time target_;
  Entry wanted_;
  LeadStream lead_;
  bool atStart_;
  bool hasEntry_ = false;
  PacketList kept_;
};

}  // namespace drevo
