/*
 * Counts each packet twice under one lock, in its kind's window and in the total.
 */
#include "objects/legacy/bitrate.h"

namespace drevo {

int64_t MBitrateCalcOld::Update(Kind kind, int32_t bytes, Time now) {
  const std::scoped_lock lock(mutex_);
  kinds_[kind].AddSample(now, bytes);
  total_.AddSample(now, bytes);
  return static_cast<int64_t>(total_.BitsPerSecond());
}

int64_t MBitrateCalcOld::Get(Kind kind) const {
  const std::scoped_lock lock(mutex_);
  // The index is unchecked, so `kind` must be below kKinds; the cast drops any fraction of a bit.
  return static_cast<int64_t>(kinds_[kind].BitsPerSecond());
}

}  // namespace drevo
