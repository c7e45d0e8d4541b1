/*
 * Reads the profile, field order and display aspect of a raw DV frame from its length and a few
 * five-byte packs at fixed offsets. The length gives the number of channels, and the packs settle
 * what it leaves open. `GetDVFrameProfile` comes first in most questions, since the same pack bits
 * mean different things in different profiles. Nothing is kept between calls, and a pack that the
 * frame is too short to hold reads as unused.
 */
#include "decoders/dv/frame_analysis.h"

#include <algorithm>
#include <array>

namespace drevo {
namespace {

constexpr size_t kSmallest50HzFrameBytes = 144'000;

constexpr Aspect kStandard{4, 3};
constexpr Aspect kCompromise{14, 9};
constexpr Aspect kWide{16, 9};

/// An identifier and four bytes of data. In a frame that is too short all bits are set, as in an unused pack.
class Pack {
 public:
  Pack(std::span<const uint8_t> frame, size_t offset) {
    bytes_.fill(0xFF);
    if (frame.size() >= offset + bytes_.size()) std::copy_n(&frame[offset], bytes_.size(), bytes_.begin());
  }

  int Id() const { return bytes_[0]; }
  // `byte` counts from the identifier, which is byte 0. If byte 3 is 0x78, `Bits(3, 0, 5)` gives
  // 0x18 and `Bits(3, 5)` gives 1, which the video source pack reads as 720 lines at 50 Hz.
  int Bits(size_t byte, int lowest, int count = 1) const { return bytes_[byte] >> lowest & ((1 << count) - 1); }
  // Looks at the four data bytes alone; the identifier may be anything.
  bool IsFilledWith(uint8_t value) const { return std::count(bytes_.begin() + 1, bytes_.end(), value) == 4; }

 private:
  std::array<uint8_t, 5> bytes_;
};

struct VideoSourcePack : Pack {
  explicit VideoSourcePack(std::span<const uint8_t> frame) : Pack(frame, 448) {}
  bool Exists() const { return !IsFilledWith(0xFF); }
  bool Is50Hz() const { return Bits(3, 5); }
  int SignalType() const { return Bits(3, 0, 5); }
  bool Has720Lines() const { return SignalType() == 0x18; }
  size_t Channels() const {
    if (SignalType() == 0x14 || SignalType() == 0x15) return 4;
    return SignalType() == 0x04 || Has720Lines() ? 2 : 1;
  }
};

struct VideoControlPack : Pack {
  explicit VideoControlPack(std::span<const uint8_t> frame) : Pack(frame, 453) {}
  bool Exists() const { return Id() == 0x61; }
  int DisplaySelect() const { return Bits(2, 0, 3); }
  int BroadcastSystem() const { return Bits(3, 0, 2); }
  bool IsInterlaced() const { return Bits(3, 4); }
  bool FirstFieldLeads() const { return Bits(3, 6); }
  bool ShowsBothFields() const { return Bits(3, 7); }
};

struct AudioSourcePack : Pack {
  explicit AudioSourcePack(std::span<const uint8_t> frame) : Pack(frame, 4323) {}

  /// DVCPRO has only 48 kHz and 16 bits, one channel to a block.
  bool IsBeyondDvcpro() const {
    const auto isOneOrTwo = [](int code) { return code == 1 || code == 2; };
    // An unused pack, all ones, passes none of these tests: its fields read 7, 7, 3 and 31. A
    // frame without audio data is therefore not taken for a consumer one on this account.
    return isOneOrTwo(Bits(4, 3, 3)) || isOneOrTwo(Bits(4, 0, 3)) || Bits(2, 5, 2) == 1 || Bits(2, 0, 5) == 18;
  }
};

/// 1, 2 or 4 for a frame of that many channels of `channelBytes`; else 0.
size_t ChannelsOf(std::span<const uint8_t> frame, size_t channelBytes) {
  // An empty frame divides evenly but gives 0 channels, and so does a count such as 3.
  const size_t channels = frame.size() % channelBytes == 0 ? frame.size() / channelBytes : 0;
  return channels == 1 || channels == 2 || channels == 4 ? channels : 0;
}

}  // namespace

DVProfile GetDVFrameProfile(std::span<const uint8_t> frame) {
  // No length fits both frame rates, so at least one term is 0 and the sum is the channel count. A
  // frame of 288,000 bytes counts as 2 channels of 144,000.
  const size_t channels = ChannelsOf(frame, kSmallestDVFrameBytes) + ChannelsOf(frame, kSmallest50HzFrameBytes);
  if (channels == 0) return DVProfile::kUnknown;
  if (channels == 1) return IsConsumerDVFrame(frame) ? DVProfile::kConsumer : DVProfile::kPro25;
  // Asked before the count decides, because a 720-line frame may have two or four channels.
  if (VideoSourcePack(frame).Has720Lines()) return DVProfile::kHd720;
  return channels == 2 ? DVProfile::kPro50 : DVProfile::kHd1080;
}

size_t GetDVAnnouncedBytes(std::span<const uint8_t> frame) {
  const VideoSourcePack source(frame);
  // Needs only the first 453 bytes, so the start of a frame is enough to learn its size. Signal
  // type 0x14 at 50 Hz announces 4 * 144,000 = 576,000 bytes.
  return source.Exists() ? source.Channels() * (source.Is50Hz() ? kSmallest50HzFrameBytes : kSmallestDVFrameBytes) : 0;
}

bool IsConsumerDVFrame(std::span<const uint8_t> frame) {
  const Pack header(frame, 3);
  const auto application = [&](size_t area) { return header.Bits(1 + area, 0, 3); };
  const int track = application(0);
  // Codes 1, 1, 1, 1 go on to the audio test, while 1, 1, 0, 1 or four zeros mean a consumer frame
  // at once.
  if (track == 0 || application(1) != track || application(2) != track || application(3) != track) return true;
  return AudioSourcePack(frame).IsBeyondDvcpro();
}

bool IsDVFrame50Hz(std::span<const uint8_t> frame) {
  // The length outranks the pack, whose bit decides only when the length fits neither rate.
  if (ChannelsOf(frame, kSmallestDVFrameBytes)) return false;
  return ChannelsOf(frame, kSmallest50HzFrameBytes) || VideoSourcePack(frame).Is50Hz();
}

uint8_t GetDVScanFlags(std::span<const uint8_t> frame) {
  constexpr uint8_t kBottomFirst = 0xA0 | kDVInterlaced;
  const DVProfile profile = GetDVFrameProfile(frame);
  if (profile == DVProfile::kUnknown) return 0;
  if (profile == DVProfile::kConsumer) return kBottomFirst;

  const VideoControlPack control(frame);
  // Without the control pack the frame counts as interlaced, and the rate alone chooses the field
  // order.
  if (!control.Exists()) return kBottomFirst | (IsDVFrame50Hz(frame) ? kDVTopFirst : 0);
  if (!control.IsInterlaced() || profile == DVProfile::kHd720) return 0;
  // Field 1 is the top one only in HD.
  const bool topFirst = control.FirstFieldLeads() && profile == DVProfile::kHd1080;
  return kBottomFirst | (control.ShowsBothFields() ? 0 : kDVOneField) | (topFirst ? kDVTopFirst : 0);
}

Aspect GetDVDisplayAspect(std::span<const uint8_t> frame) {
  const VideoControlPack control(frame);
  const int display = control.DisplaySelect();
  switch (GetDVFrameProfile(frame)) {
    case DVProfile::kConsumer:
      // The same display code depends on the broadcast system: 2 means 16:9 under system 0 but
      // 14:9 under system 1.
      if (control.BroadcastSystem() == 0) return display == 1 || display == 2 ? kWide : kStandard;
      if (control.BroadcastSystem() != 1) return kStandard;
      if (display == 1 || display == 2 || display == 6) return kCompromise;
      return display == 0 ? kStandard : kWide;
    case DVProfile::kPro25:
    case DVProfile::kPro50: return display == 2 ? kWide : kStandard;
    case DVProfile::kHd720:
    case DVProfile::kHd1080: return kWide;
    case DVProfile::kUnknown: break;
  }
  return kStandard;
}

// Goes by the packs whatever the profile, so it can differ from `GetDVDisplayAspect`: for a
// consumer frame with system 0 and display code 3 it answers 16:9, the other 4:3.
Aspect DVAspectFromPacks(std::span<const uint8_t> frame) {
  if (!VideoSourcePack(frame).Exists()) return kStandard;
  const VideoControlPack control(frame);
  if (control.IsFilledWith(0) || control.IsFilledWith(0xFF)) {
    // The comparison relies on the HD profiles standing after the SD ones in `DVProfile`.
    return GetDVFrameProfile(frame) >= DVProfile::kHd720 ? kWide : kStandard;
  }
  const int display = control.DisplaySelect();
  if (display == 0) return kStandard;
  return control.BroadcastSystem() != 0 && (display == 1 || display == 2 || display == 6) ? kCompromise : kWide;
}

}  // namespace drevo
