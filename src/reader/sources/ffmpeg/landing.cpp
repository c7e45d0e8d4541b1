#include "reader/sources/ffmpeg/landing.h"

namespace drevo {
namespace {

/// Bounds the memory for a stream with few key frames or none. An earlier entry is slower, but no less right.
constexpr size_t kMostKeptPackets = 4096;
/// Audio codecs overlap their blocks, so the first sound needs the packets before it.
constexpr Time kAudioLeadIn = 100 * kMillisecond;
constexpr int kMostLeadingPictures = 16;

/// AVI and program streams leave out the presentation time of a reordered key frame. Pictures that follow it in the
/// file may show before it, so it is taken to show as late as it can.
Time LatestPresentationTime(const MPacket& packet) {
  const Time time = packet.PresentationTime();
  const MStreamFormat& format = packet.Format();
  const int delay = format.parameters ? format.parameters->video_delay : 0;
  if (time == kNoTime || packet.Av().pts != AV_NOPTS_VALUE || !packet.IsKeyFrame() || delay == 0) return time;
  return av_sat_add64(time, (delay + kMostLeadingPictures) * FrameRateToDuration(format.frameRate, 0));
}

}  // namespace

Landing::Verdict Landing::Add(ComPtr<MPacket> packet) {
  const bool takesAnything = lead_.type != MediaType::kVideo && lead_.type != MediaType::kAudio;
  if (takesAnything) {
    kept_.push_back(std::move(packet));
    return Verdict::kSettled;
  }
  // At the start every packet is kept, up to the first of the lead stream, by which the landing is judged.
  if (atStart_ && !ReadsToTarget()) {
    const bool settles = IsLead(*packet) || kept_.size() + 1 >= kMostKeptPackets;
    hasEntry_ = true;
    kept_.push_back(std::move(packet));
    return settles ? Verdict::kSettled : Verdict::kReadOn;
  }
  if (IsLead(*packet)) return AddLead(std::move(packet));
  if (hasEntry_ || lead_.type != MediaType::kVideo || !packet->IsVideo()) kept_.push_back(std::move(packet));
  return Verdict::kReadOn;
}

Landing::Verdict Landing::AddLead(ComPtr<MPacket> packet) {
  const Time time = LatestPresentationTime(*packet);
  const bool readsToTarget = ReadsToTarget();
  // Every later key frame shows after this packet, so it would be late too.
  const bool late = wanted_ != Entry::kFirstKeyFrame && time > target_;
  if (late && !hasEntry_ && !atStart_) return Verdict::kOvershot;

  const bool startsDecoding = packet->IsKeyFrame() || lead_.type == MediaType::kAudio;
  const bool stamped = wanted_ != Entry::kLastStampedKeyFrameInTime || packet->Av().pts != AV_NOPTS_VALUE;
  const bool isEntry = startsDecoding && stamped && !late && (time != kNoTime || !readsToTarget);
  if (isEntry && readsToTarget && (hasEntry_ || !atStart_)) DropWhatEndsBefore(*packet);
  hasEntry_ = hasEntry_ || isEntry || atStart_;
  if (!hasEntry_) return Verdict::kReadOn;

  kept_.push_back(std::move(packet));
  return late || !readsToTarget || kept_.size() >= kMostKeptPackets ? Verdict::kSettled : Verdict::kReadOn;
}

// A multiplexer may put sound ahead of the picture that it belongs to.
void Landing::DropWhatEndsBefore(const MPacket& entry) {
  const Time from = av_sat_sub64(entry.DecodingTime(), kAudioLeadIn);
  std::erase_if(kept_, [from](const ComPtr<MPacket>& packet) {
    const Time duration = TimestampTo100ns(packet->Av().duration, packet->Format().timeBase);
    return packet->IsVideo() || av_sat_add64(packet->PresentationTime(), duration) < from;
  });
}

}  // namespace drevo
