// Changes to a frame's time record that several stages make.
#pragma once

#include "drevo/records.h"

namespace drevo {

/// A frame that does not follow the one before does not repeat it either.
constexpr void MarkDiscontinuity(FrameTimeRecord& record) {
  record.flags = (record.flags & ~kFrameRepeatMask) | kFrameDiscontinuity;
}

}  // namespace drevo
