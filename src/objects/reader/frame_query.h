// One request for a frame, whichever operation of ISxSource it came through.
#pragma once

#include "drevo/records.h"
#include "props/xml_node.h"

namespace drevo {

struct FrameQuery {
  /// As `seconds` or `index`: the next frame in the direction of play.
  static constexpr int32_t kNext = -1;

  const FormatDescriptor* format = nullptr;  ///< Null for the source's own.
  double seconds = kNext;                    ///< -N is the N-th frame from the last one.
  int32_t index = kNext;                     ///< When it is anything else, `seconds` does not count.
  Time wait = 0;
  const char16_t* hintsText = nullptr;
  XMLNodePtr hints;  ///< The pairs of `hintsText`; null when there are none.

  bool IsByIndex() const { return index != kNext; }
};

}  // namespace drevo
