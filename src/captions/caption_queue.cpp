#include "captions/caption_queue.h"

#include <algorithm>

#include "core/time/seconds.h"

namespace drevo {
namespace {

/// Streams round their stamps, each to a time base of its own.
constexpr Time kRounding = 2 * kMillisecond;
/// More pictures than any buffer holds. Items that wait longer bear stamps that no decoded picture has.
constexpr size_t kMostWaiting = 16'384;

Time After(Time time, double duration) { return av_sat_add64(time, RoundToTime(duration)); }

}  // namespace

CaptionItem CaptionQueue::Take(const CaptionSlot& slot) {
  if (slot.followsSkip) DropSkipped(slot);
  nextTurn_ = After(slot.stamp, slot.duration);
  if (items_.empty() || items_.begin()->first > slot.stamp + kRounding) return {};
  return std::move(items_.extract(items_.begin()).mapped());
}

void CaptionQueue::DropSkipped(const CaptionSlot& slot) {
  const double lastSkipped = static_cast<double>(slot.stamp + kRounding) - slot.duration;
  for (auto turn = static_cast<double>(nextTurn_); !items_.empty(); turn += slot.duration) {
    const Time time = items_.begin()->first;
    turn = std::max(turn, time == kNoTime ? 0 : static_cast<double>(time));
    if (turn > lastSkipped) return;
    items_.erase(items_.begin());
  }
}

void PictureCaptions::Push(const CaptionPacket& packet, std::vector<CaptionItem> items) {
  const Time stamp = packet.Stamp();
  if (stamp == kNoTime) {
    for (CaptionItem& item : items) unstamped_.Push(stamp, std::move(item));
    return;
  }

  // Many containers do not tell when an I or P picture of MPEG-2 shows: that is when the next of them is decoded.
  const bool isBPicture = packet.presentation == packet.decoding;
  const Time end = av_sat_add64(stamp, packet.duration);
  if (const auto last = std::ranges::find(waiting_, true, &Waiting::provisional); last != waiting_.end()) {
    last->provisional = isBPicture || packet.decoding == kNoTime;
    last->time = last->provisional ? end : packet.decoding;
  }

  const bool provisional = packet.codec == AV_CODEC_ID_MPEG2VIDEO && packet.presentation == kNoTime;
  for (CaptionItem& item : items) waiting_.push_back({provisional ? end : stamp, std::move(item), provisional});
  if (waiting_.size() > kMostWaiting) waiting_.pop_front();
}

CaptionItem PictureCaptions::Take(const CaptionSlot& slot) {
  const Time from = slot.stamp - kRounding;
  const Time until = After(from, slot.duration);
  const auto belongs = [&](const Waiting& waiting) { return waiting.time >= from && waiting.time < until; };
  const auto own = std::ranges::find_if(waiting_, belongs);
  if (own == waiting_.end()) return unstamped_.Take(slot);

  CaptionItem item = std::move(own->item);
  auto end = std::next(own);
  for (; end != waiting_.end() && belongs(*end) && FormOf(item) == CaptionForm::kA53; ++end) {
    if (FormOf(end->item) == CaptionForm::kA53) JoinA53CcData(item, end->item);
  }

  // What was read before and shows before belongs to pictures that were left out. What was read later stays, however
  // early it seems: the stamps may have jumped back.
  const auto isPast = [&](const Waiting& waiting) { return waiting.time < until; };
  waiting_.erase(std::remove_if(waiting_.begin(), end, isPast), end);
  return item;
}

}  // namespace drevo
