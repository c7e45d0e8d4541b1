#include "reader/sources/ffmpeg/positioner.h"

#include <algorithm>
#include <utility>

namespace drevo {
namespace {

constexpr int kMostGuesses = 32;
/// How far before the target a corrected guess aims.
constexpr Time kMargin = 100 * kMillisecond;

constexpr int kMostProbes = 12;
constexpr Time kNearTarget = kSecond;
constexpr Time kNarrowBracket = kSecond / 2;

constexpr Time kIndexTolerance = 3 * kSecond;
constexpr int64_t kIndexStepBytes = 1 << 20;

/// Steps double, so that a few reach across the longest group of pictures.
int64_t NextStep(int64_t& step, int64_t first) { return step = step ? 2 * step : first; }

}  // namespace

HRESULT Positioner::Jump() {
  const HRESULT result = rewinding_ ? input_.Rewind() : SeekToGuess();
  if (Succeeded(result)) landing_.emplace(target_, wanted_, input_.Lead(), guess_ == 0, KnowsEntry());
  return result;
}

HRESULT Positioner::Run(PacketList& packets, uint32_t timeoutMs) {
  for (;;) {
    ComPtr<MPacket> packet;
    const HRESULT result = landing_ ? input_.Read(packet, timeoutMs) : Jump();
    if (result == kErrTimeout) return result;
    if (Succeeded(result)) {
      if (packet && Judge(std::move(packet))) break;
    } else if (landing_ && (landing_->HasEntry() || guess_ == 0)) {
      break;  // The reads that follow these packets will meet the end, or the error, themselves.
    } else if (const HRESULT retreat = RetreatFromFailure(result); Failed(retreat)) {
      return retreat;
    }
  }
  packets = landing_->TakePackets();
  return S_OK;
}

bool Positioner::Judge(ComPtr<MPacket> packet) {
  if (!std::exchange(checkedFirst_, true) && guess_ > 0 && input_.MayMislabelAfterSeek(*packet)) {
    GuessAgain(BackOff(kNoTime));
    return false;
  }
  // A landing at the start takes whatever comes first, so it must be the start: one that came later would leave out
  // the pictures before it and give the later ones the places of earlier ones.
  if (guess_ == 0 && landing_->IsLead(*packet) && !std::exchange(checkedLead_, true) && !rewinding_ &&
      input_.LiesPastTheStart(*packet)) {
    rewinding_ = true;
    GuessAgain(0);
    return false;
  }
  // FFmpeg finds the other streams' packets by the time of the lead's key frame, and where that is the first, it leaves
  // out those that a stream has before it: the priming of MP4's sound, without which its first block decodes wrong. A
  // landing there is made again from the start, which keeps them.
  const Time time = packet->PresentationTime();
  if (guess_ > 0 && !(flags_ & AVSEEK_FLAG_BYTE) && landing_->IsLead(*packet) && !std::exchange(checkedLead_, true) &&
      time != kNoTime && !input_.LiesPastTheStart(*packet)) {
    GuessAgain(0);
    return false;
  }
  if (!refined_ && time != kNoTime && landing_->IsLead(*packet)) {
    refined_ = true;
    if (const std::optional<int64_t> better = Refine(time)) {
      GuessAgain(*better);
      return false;
    }
  }
  const Landing::Verdict verdict = landing_->Add(std::move(packet));
  if (verdict == Landing::Verdict::kOvershot) GuessAgain(BackOff(time));
  return verdict == Landing::Verdict::kSettled;
}

HRESULT Positioner::RetreatFromFailure(HRESULT failure) {
  if (guess_ == 0) return failure;
  if (failure == AVERROR_EOF && !endReviewed_) {
    landing_.reset();
    if (const HRESULT result = input_.ReviewEnd(flags_); Failed(result)) return result;
    endReviewed_ = true;
  }
  GuessAgain(BackOff(kNoTime));
  return S_OK;
}

void Positioner::GuessAgain(int64_t guess) {
  guess_ = ++guesses_ < kMostGuesses ? std::max<int64_t>(guess, 0) : 0;
  landing_.reset();
  refined_ = checkedFirst_ = checkedLead_ = false;
}

Time Positioner::GuessWithinInput() const {
  const Time duration = input_.Duration();
  return duration > 0 ? std::min(guess_, duration) : guess_;
}

TimePositioner::TimePositioner(SeekableInput& input, Time target, int flags, bool exact, std::optional<Time> guess)
    : Positioner(input, target, exact ? Landing::Entry::kFirstKeyFrameInTime : Landing::Entry::kFirstKeyFrame, flags,
                 guess.value_or(target)) {}

int64_t TimePositioner::BackOff(Time reached) {
  const Time overshoot = step_ == 0 && reached > target_ ? reached - target_ : 0;
  return std::max<Time>(GuessWithinInput() - overshoot, 0) - NextStep(step_, kMargin);
}

BytePositioner::BytePositioner(SeekableInput& input, Time target)
    : BytePositioner(input, target, input.LongestKeyFrameSpacing()) {}

BytePositioner::BytePositioner(SeekableInput& input, Time target, Time spacing)
    : Positioner(input, target, Landing::Entry::kLastKeyFrameInTime, AVSEEK_FLAG_BYTE,
                 std::max<Time>(av_sat_sub64(target, av_sat_add64(spacing, input.ByteSeekLateness())), 0)),
      spacing_(spacing),
      aim_(std::max<Time>(av_sat_sub64(target, spacing), 0)) {}

// Guesses home in on the aim, so that the landing reads through a key frame before it reaches the target.
std::optional<int64_t> BytePositioner::Refine(Time landedAt) {
  if (guess_ > 0) input_.FollowByteSeek(guess_, landedAt);
  const Time miss = av_sat_sub64(landedAt, aim_);
  const bool isLate = miss > 0;
  homing_ = homing_ && ++probes_ <= kMostProbes && (isLate ? guess_ > 0 : miss < -kNearTarget);
  if (!homing_) return std::nullopt;

  (isLate ? late_ : early_) = guess_;
  if (!early_ || !late_) return av_sat_sub64(guess_ - kMargin, miss);
  if (const std::optional<Time> middle = Bisect()) return middle;
  homing_ = false;
  return isLate ? early_ : std::nullopt;
}

int64_t BytePositioner::BackOff(Time reached) {
  if (homing_ && reached == kNoTime && early_ != guess_) {
    late_ = GuessWithinInput();
    if (const std::optional<Time> middle = Bisect()) return *middle;
    homing_ = !early_;
  } else {
    homing_ = false;
  }
  return GuessWithinInput() - NextStep(step_, spacing_ > 0 ? spacing_ + kMargin : kNearTarget);
}

std::optional<Time> BytePositioner::Bisect() const {
  if (!early_ || !late_ || *late_ - *early_ <= kNarrowBracket) return std::nullopt;
  return *early_ + (*late_ - *early_) / 2;
}

IndexPositioner::IndexPositioner(SeekableInput& input, const MIndexGen& index, Time target)
    : IndexPositioner(input, index, target, index.FindPosition(target, kIndexTolerance)) {}

IndexPositioner::IndexPositioner(SeekableInput& input, const MIndexGen& index, Time target, MIndexGen::Position first)
    : Positioner(input, target, Landing::Entry::kLastKeyFrameInTime, AVSEEK_FLAG_BYTE, first.position),
      index_(index),
      knownEntry_(first.last ? std::optional(first.position) : std::nullopt) {}

// What was read since the last guess has narrowed the gap around the target.
int64_t IndexPositioner::BackOff(Time) {
  const int64_t position = index_.FindPosition(target_, kIndexTolerance).position;
  return position < guess_ ? position : guess_ - NextStep(step_, kIndexStepBytes);
}

}  // namespace drevo
