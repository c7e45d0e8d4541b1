// The times that play at a rate asks for, one step of frames apart, as the decoders and the tracks both see them.
#pragma once

#include "drevo/records.h"

namespace drevo {

/// The times that play at a rate asks for: `first` and every `step` after it, where a picture shows from `slack`
/// before its start. 100 ns.
struct StepGrid {
  Time first = 0;
  Time step = 0;
  Time slack = 0;

  /// The first time of the grid at which a picture that starts at `start` may show.
  Time TimeFor(Time start) const {
    const Time beyond = start - slack - first;
    return beyond <= 0 ? first : first + (beyond + step - 1) / step * step;
  }
  /// Whether `time` is one of the grid's, within the slack.
  bool Holds(Time time) const {
    const Time beyond = time - first + slack;
    return beyond >= 0 && beyond % step <= 2 * slack;
  }
};

}  // namespace drevo
