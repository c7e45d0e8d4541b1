#include "reader/sources/ffmpeg/landing.h"

#include <algorithm>
#include <utility>

#include "decoders/mpeg2/headers.h"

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

std::optional<mpeg2::PictureOrder> MpegPictureOrder(const MPacket& packet) {
  const AVCodecParameters* parameters = packet.Format().parameters.get();
  const bool isMpeg =
      parameters && (parameters->codec_id == AV_CODEC_ID_MPEG2VIDEO || parameters->codec_id == AV_CODEC_ID_MPEG1VIDEO);
  return isMpeg ? mpeg2::FindPictureOrder(packet.Payload()) : std::nullopt;
}

/// The temporal reference of a key frame of MPEG-1 or MPEG-2 that begins its group and has no presentation time.
std::optional<uint16_t> UnplacedKeyFrame(const MPacket& packet) {
  if (!packet.IsKeyFrame() || packet.Av().pts != AV_NOPTS_VALUE) return std::nullopt;
  const std::optional<mpeg2::PictureOrder> order = MpegPictureOrder(packet);
  return order && order->beginsGroup ? std::optional(order->temporalReference) : std::nullopt;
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
  if (hasEntry_ || unplaced_ || lead_.type != MediaType::kVideo || !packet->IsVideo())
    kept_.push_back(std::move(packet));
  return Verdict::kReadOn;
}

Landing::Verdict Landing::AddLead(ComPtr<MPacket> packet) {
  if (unplaced_) {
    const std::optional<Time> place = PlaceOfUnplaced(*packet);
    if (!place) {
      kept_.push_back(std::move(packet));
      return kept_.size() >= kMostKeptPackets ? Verdict::kSettled : Verdict::kReadOn;
    }
    const size_t at = std::exchange(unplaced_, std::nullopt)->at;
    const Verdict verdict = JudgeKeyFrame(at, *place);
    if (verdict == Verdict::kSettled) kept_.push_back(std::move(packet));
    if (verdict != Verdict::kReadOn) return verdict;
  }
  // Its B pictures, which show before it, are stamped as they show. At the start the first packet is the entry anyway.
  if (wanted_ == Entry::kLastKeyFrameInTime && (hasEntry_ || !atStart_)) {
    if (const std::optional<uint16_t> reference = UnplacedKeyFrame(*packet)) {
      unplaced_ = Unplaced{kept_.size(), *reference};
      kept_.push_back(std::move(packet));
      return Verdict::kReadOn;
    }
  }

  const Time time = LatestPresentationTime(*packet);
  const bool readsToTarget = ReadsToTarget();
  // Every later key frame shows after this packet, so it would be late too.
  const bool late = wanted_ != Entry::kFirstKeyFrame && time > target_;
  if (late && !hasEntry_ && !atStart_) return Verdict::kOvershot;

  const bool startsDecoding = packet->IsKeyFrame() || lead_.type == MediaType::kAudio;
  const bool stamped = wanted_ != Entry::kLastStampedKeyFrameInTime || packet->Av().pts != AV_NOPTS_VALUE;
  const bool isEntry = startsDecoding && stamped && !late && (time != kNoTime || !readsToTarget);
  if (isEntry && readsToTarget && (hasEntry_ || !atStart_)) DropWhatEndsBefore(*packet, kept_.size());
  hasEntry_ = hasEntry_ || isEntry || atStart_;
  if (!hasEntry_) return Verdict::kReadOn;

  kept_.push_back(std::move(packet));
  const bool settles = late || !readsToTarget || knowsEntry_ || kept_.size() >= kMostKeptPackets;
  return settles ? Verdict::kSettled : Verdict::kReadOn;
}

Landing::Verdict Landing::JudgeKeyFrame(size_t at, Time time) {
  if (time > target_) return hasEntry_ ? Verdict::kSettled : Verdict::kOvershot;
  const ComPtr<MPacket> entry = kept_[at];
  DropWhatEndsBefore(*entry, at);
  hasEntry_ = true;
  return Verdict::kReadOn;
}

std::optional<Time> Landing::PlaceOfUnplaced(const MPacket& packet) {
  const MPacket& key = *kept_[unplaced_->at];
  const std::optional<mpeg2::PictureOrder> order = MpegPictureOrder(packet);
  // Another group, or too long a wait: the key frame shows as late as it can.
  if (!order || order->beginsGroup || ++unplaced_->waited > kMostLeadingPictures) return LatestPresentationTime(key);
  if (packet.Av().pts == AV_NOPTS_VALUE) return std::nullopt;
  // A B picture shows as it is decoded, and its stamps are the stream's own; one stored right behind the key frame
  // gives it the decoding time that reading from the start gives it, where a seek left it one that FFmpeg made up.
  AVPacket& keyStamps = kept_[unplaced_->at]->Av();
  if (unplaced_->waited == 1 && order->type == mpeg2::kBidirectional && packet.Av().dts != AV_NOPTS_VALUE &&
      keyStamps.duration > 0) {
    keyStamps.dts = packet.Av().dts - keyStamps.duration;
  }
  // Each picture between shows for two fields, or three where it repeats one.
  const int between = mpeg2::PicturesBetween(order->temporalReference, unplaced_->temporalReference);
  const Time frame = FrameRateToDuration(key.Format().frameRate, 0);
  return av_sat_add64(packet.PresentationTime(), std::max(between, 0) * frame * 3 / 2);
}

// A multiplexer may put sound ahead of the picture that it belongs to.
void Landing::DropWhatEndsBefore(const MPacket& entry, size_t end) {
  const Time from = av_sat_sub64(entry.DecodingTime(), kAudioLeadIn);
  const auto dropped =
      std::remove_if(kept_.begin(), kept_.begin() + static_cast<ptrdiff_t>(end), [from](const ComPtr<MPacket>& packet) {
        const Time duration = TimestampTo100ns(packet->Av().duration, packet->Format().timeBase);
        return packet->IsVideo() || av_sat_add64(packet->PresentationTime(), duration) < from;
      });
  kept_.erase(dropped, kept_.begin() + static_cast<ptrdiff_t>(end));
}

}  // namespace drevo
