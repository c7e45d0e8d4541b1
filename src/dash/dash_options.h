// The options that govern how a presentation is opened.
#pragma once

#include "dash/mpd/manifest.h"

namespace drevo::dash {

struct DashOptions {
  Quality quality = Quality::kHigh;
  bool forceFfmpeg = false;
  uint32_t periodIndex = 0;
  /// Which of the TTML AdaptationSets to play, if any.
  std::optional<uint8_t> textOccurrence;
};

/// Declares the options in the tree's schema.
void DeclareDashOptions(const XMLNodePtr& options);

/// Also declares the options in the tree's schema and fills in their defaults. `options` may be null.
DashOptions ReadDashOptions(const XMLNodePtr& options);

}  // namespace drevo::dash
