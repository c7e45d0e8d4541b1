// Which of a source's tracks an input opens, by the options "video_track" and "audio_track".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace drevo {

/// The video track to open; -1 for none.
int32_t ChooseVideoTrack(int32_t wanted, int32_t videoCount);

/// The audio tracks to open, each capped at the last one and named once, in the order of their first mention;
/// empty for all of them ("audio_track" absent or "all").
std::vector<int32_t> ChooseAudioTracks(std::optional<std::u16string_view> wanted, int32_t audioCount);

}  // namespace drevo
