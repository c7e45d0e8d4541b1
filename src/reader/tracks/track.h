// A stream that is decoded: its holder, and where its packets come from.
#pragma once

#include "reader/splitter/splitter.h"

namespace drevo {

template <class Holder>
struct Track {
  ComPtr<Holder> holder;
  ComPtr<MActiveSplitter> splitter;
  int stream = -1;  ///< Its index in the splitter's source.
};

/// Whether a time stamp can be meant: from ten minutes before the start to 356 days after it.
constexpr bool IsValidStamp(Time stamp) { return stamp > -600 * kSecond && stamp <= 356 * 24 * 3600 * kSecond; }

}  // namespace drevo
