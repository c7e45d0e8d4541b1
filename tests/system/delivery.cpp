/*
 * Turns lists of frames into flat values that a test can compare whole: their painted numbers, or
 * their picture or sound bytes laid end to end.
 */
#include "system/delivery.h"

namespace drevo::test {
namespace {

Bytes Joined(const std::vector<Delivery>& frames, Bytes (Delivery::*part)() const) {
  Bytes all;
  for (const Delivery& each : frames) {
    // Empty for a delivery without a frame, which then adds nothing.
    const Bytes bytes = (each.*part)();
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

}  // namespace

std::vector<int> NumbersOf(const std::vector<Delivery>& frames) {
  std::vector<int> numbers;
  for (const Delivery& each : frames) numbers.push_back(each.Number());
  return numbers;
}

Bytes JoinedPictures(const std::vector<Delivery>& frames) { return Joined(frames, &Delivery::Picture); }
Bytes JoinedAudio(const std::vector<Delivery>& frames) { return Joined(frames, &Delivery::Audio); }

std::vector<int> Range(int first, int count, int step) {
  std::vector<int> numbers;
  // Range(1, 3, 2) gives 1, 3, 5.
  for (int i = 0; i < count; ++i) numbers.push_back(first + i * step);
  return numbers;
}

}  // namespace drevo::test
