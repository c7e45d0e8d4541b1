#include "reader/splitter/packet_store.h"

#include <algorithm>

#include "platform/text/format.h"
#include "props/props.h"

namespace drevo {
namespace {

const char* KindName(MediaType type) {
  switch (type) {
    case MediaType::kVideo: return "video";
    case MediaType::kAudio: return "audio";
    case MediaType::kSubtitle: return "sub";
    default: return "data";
  }
}

double Kbps(const MBitrateCalc& meter) { return meter.BitsPerSecond() / 1000; }

/// How much of the other streams is read, at most, while a stream stays away without its stated end being passed. It
/// holds more than two seconds of the highest bit rates that pictures are recorded at, and minutes of sound alone: a
/// stream that damage or a dropout takes out for a while comes back within it, and one that stopped for good costs no
/// more memory than this.
constexpr int64_t kStarvationBytes = int64_t{128} << 20;

/// Whether `time` lies more than `margin` after `mark`.
bool IsBeyond(Time time, Time mark, Time margin) {
  Time distance = 0;
  return time != kNoTime && mark != kNoTime && time > mark &&
         (__builtin_sub_overflow(time, mark, &distance) || distance > margin);
}

}  // namespace

MPacketsStore::Stream MPacketsStore::MakeStream(MediaType type, uint32_t tag, Time statedEnd) {
  const std::u16string name = tag > 0 ? FormatWide("%s.%u", KindName(type), tag) : FormatWide("%s", KindName(type));
  return {type, u"buffer." + name, u"info::kbps_avg_" + name, {}, statedEnd};
}

bool MPacketsStore::AddStream(int stream, MediaType type, uint32_t tag, Time statedEnd) {
  if (leadingStream_ < 0 && type == MediaType::kVideo) leadingStream_ = stream;
  return streams_.try_emplace(stream, MakeStream(type, tag, statedEnd)).second;
}

bool MPacketsStore::RemoveStream(int stream) {
  if (stream >= 0) {
    if (stream == leadingStream_) leadingStream_ = -1;
    return streams_.erase(stream) > 0;
  }
  *this = MPacketsStore();
  return true;
}

MPacketDeq* MPacketsStore::Find(int stream) {
  const auto found = streams_.find(stream);
  return found == streams_.end() ? nullptr : &found->second.queue;
}

bool MPacketsStore::Push(ComPtr<MPacket> packet, const BufferLimits& limits) {
  const auto found = streams_.find(packet->StreamIndex());
  if (found == streams_.end()) {
    const MediaType type = packet->Format().mediaType;
    if (!unqueued_.contains(type)) unqueued_.emplace(type, MakeStream(type, 0));
    return false;
  }
  Stream& stream = found->second;
  const Time time = packet->DecodingTime();
  meter_.AddSample(time, packet->Av().size);
  bytesSinceRestart_ += packet->Av().size;
  newestTime_ = std::max(newestTime_, time);
  stream.bytesUpToLast = bytesSinceRestart_;
  stream.lastTime = time;
  if (time != kNoTime) {
    const int64_t duration = std::max<int64_t>(packet->Av().duration, 0);
    stream.reach = std::max(stream.reach, av_sat_add64(time, TimestampTo100ns(duration, packet->Format().timeBase)));
  }
  stream.queue.Push(std::move(packet), stream.IsContinuous() ? limits.min : 0);
  return stream.IsContinuous() && stream.queue.GetDuration() < limits.max;
}

void MPacketsStore::Restart() {
  for (auto& [index, stream] : streams_) {
    stream.queue.Clear();
    stream.bytesUpToLast = 0;
    stream.lastTime = stream.reach = stream.wanted = kNoTime;
  }
  meter_.Clear();
  bytesSinceRestart_ = 0;
  newestTime_ = kNoTime;
}

void MPacketsStore::EndStarvedStreams(Time margin) {
  for (auto& [index, stream] : streams_) {
    MPacketDeq& queue = stream.queue;
    if (!stream.IsContinuous() || queue.IsEnded()) continue;
    // A stream may go on a little past its stated end, and the others may be stored ahead of it.
    const bool isOver = IsBeyond(newestTime_, stream.statedEnd, margin) &&
                        (stream.lastTime == kNoTime || IsBeyond(newestTime_, stream.lastTime, margin));
    if (isOver || bytesSinceRestart_ - stream.bytesUpToLast > kStarvationBytes) queue.MarkEnded();
  }
}

bool MPacketsStore::NeedsMoreData(const BufferLimits& limits) const {
  const Time full = limits.max > 0 ? limits.max : limits.min;
  return std::ranges::any_of(streams_, [&](const auto& entry) {
    const auto& [index, stream] = entry;
    if (!stream.IsContinuous() || stream.queue.IsEnded()) return false;
    const bool leads = leadingStream_ < 0 || index == leadingStream_;
    return stream.queue.IsEmpty() || (leads && stream.queue.GetDuration() < full);
  });
}

bool MPacketsStore::LeadsByLessThan(size_t packets) const {
  return std::ranges::any_of(streams_, [&](const auto& entry) {
    const auto& [index, stream] = entry;
    const bool leads = leadingStream_ < 0 ? stream.IsContinuous() : index == leadingStream_;
    return leads && !stream.queue.IsEnded() && stream.queue.Size() < packets;
  });
}

bool MPacketsStore::SoundTrailsLead(Time longest) const {
  const auto lead = streams_.find(leadingStream_);
  if (lead == streams_.end()) return false;
  const MPacketDeq& pictures = lead->second.queue;
  if (pictures.IsEmpty() || pictures.IsEnded() || pictures.GetDuration() >= longest) return false;
  const Time next = pictures.Front()->DecodingTime();
  return next != kNoTime && std::ranges::any_of(streams_, [&](const auto& entry) {
           const Stream& stream = entry.second;
           const Time due = stream.wanted == kNoTime ? next : std::max(next, stream.wanted);
           return stream.type == MediaType::kAudio && !stream.queue.IsEnded() &&
                  (stream.reach == kNoTime || stream.reach < due);
         });
}

void MPacketsStore::WantSoundTo(int stream, Time reach) {
  const auto found = streams_.find(stream);
  if (found != streams_.end() && found->second.type == MediaType::kAudio) found->second.wanted = reach;
}

Time MPacketsStore::GetBufferedDurationBeside(int stream) const {
  Time longest = 0;
  for (const auto& [index, other] : streams_) {
    if (index != stream && other.IsContinuous()) longest = std::max(longest, other.queue.GetDuration());
  }
  return longest;
}

int MPacketsStore::NextStreamInReadOrder() const {
  const auto first = std::ranges::min_element(streams_, {}, [](const auto& entry) {
    const MPacketDeq& queue = entry.second.queue;
    return queue.IsEmpty() ? INT32_MAX : queue.Front()->readOrder;
  });
  return first == streams_.end() ? -1 : first->first;
}

void MPacketsStore::Publish(const XMLNodePtr& options) const {
  for (const auto& [type, kind] : unqueued_) {
    const auto sharesName = [&](const auto& entry) { return entry.second.levelName == kind.levelName; };
    if (std::ranges::any_of(streams_, sharesName)) continue;
    Set(options, kind.levelName, -1.0);
    Set(options, kind.rateName, 0.0);
  }
  for (const auto& [index, stream] : streams_) {
    Set(options, stream.levelName, static_cast<double>(std::max<Time>(stream.queue.GetDuration(), 0)) / kSecond);
    Set(options, stream.rateName, Kbps(stream.queue.Meter()));
  }
  Set(options, u"info::kbps_avg", Kbps(meter_));
}

}  // namespace drevo
