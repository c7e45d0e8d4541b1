/*
 * Caps requested track numbers at the last existing track; with no video tracks the cap itself
 * becomes -1.
 */
#include "objects/legacy/track_choice.h"

#include <algorithm>

#include "platform/text/case.h"
#include "props/value_lists.h"

namespace drevo {

int32_t ChooseVideoTrack(int32_t wanted, int32_t videoCount) { return std::min(wanted, videoCount - 1); }

std::vector<int32_t> ChooseAudioTracks(std::optional<std::u16string_view> wanted, int32_t audioCount) {
  if (!wanted || EqualsNoCase(*wanted, u"all")) return {};
  std::vector<int32_t> tracks;
  for (int32_t track : ParseIntList(*wanted)) {
    // Capping before the search merges duplicates: with two tracks, 0, 5, 1 becomes 0, 1, 1 and
    // yields {0, 1}.
    track = std::min(track, audioCount - 1);
    if (std::ranges::find(tracks, track) == tracks.end()) tracks.push_back(track);
  }
  return tracks;
}

}  // namespace drevo
