#include "decoders/ffmpeg/wanted_pictures.h"

#include <algorithm>
#include <cstdlib>

namespace drevo {

void WantedPictures::WantFrom(Time time) {
  WantAll();
  first_ = time;
}

void WantedPictures::WantAtSteps(const StepGrid& grid) {
  if (grid.first == kNoTime || grid.step <= 2 * grid.slack) return WantFrom(grid.first);
  if (step_ != grid.step || WantsAll()) WantAll();
  first_ = grid.first;
  step_ = grid.step;
  slack_ = std::max<Time>(grid.slack, 0);
}

Time WantedPictures::TimeFor(Time start) const {
  return step_ == 0 ? first_ : StepGrid{first_, step_, slack_}.TimeFor(start);
}

WantedPictures::Kept& WantedPictures::KeptFor(Time time) {
  // A grid moved on to a time of its own lies within its slack of where it stood.
  auto kept = std::ranges::find_if(kept_, [&](const Kept& each) { return std::abs(each.time - time) <= slack_; });
  if (kept == kept_.end()) {
    if (kept_.size() == kTimesKept) kept_.erase(std::ranges::min_element(kept_, {}, &Kept::time));
    kept = kept_.insert(kept_.end(), Kept{time});
  }
  return *kept;
}

void WantedPictures::Note(Kept& kept, Time time, Time start) const {
  // For one position, only the pictures that start by it tell; on a grid every picture starts by its own time.
  if (start <= time + slack_) kept.latestStart = std::max(kept.latestStart, start);
}

bool WantedPictures::IsUnwanted(Time start) {
  if (WantsAll() || start == kNoTime) return false;
  const Time time = TimeFor(start);
  Kept& kept = KeptFor(time);
  if (start < kept.latestStart && time - start < kLongestGroup) {
    if (leftOut_.size() == kLeftOutKept) leftOut_.pop_front();
    leftOut_.push_back(start);
    return true;
  }
  Note(kept, time, start);
  return false;
}

void WantedPictures::Foretell(Time start) {
  if (WantsAll() || start == kNoTime) return;
  const Time time = TimeFor(start);
  Note(KeptFor(time), time, start);
}

std::optional<Time> WantedPictures::LeftOutAfter(Time start) const {
  std::optional<Time> earliest;
  for (const Time each : leftOut_) {
    if (each > start && (!earliest || each < *earliest)) earliest = each;
  }
  return earliest;
}

void WantedPictures::CameOut(Time start, Time duration) {
  // Pictures come out in the order they show, so none after this one is over by the position.
  if (step_ == 0 && start != kNoTime && start + duration > first_) WantAll();
}

}  // namespace drevo
