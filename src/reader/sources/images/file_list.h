// The files of an image sequence.
#pragma once

#include <string>
#include <vector>

#include "media/ffmpeg/packet.h"

namespace drevo {

/// Whether `path` is a local pattern with '*' or '?', and not the name of a file that just happens to have one.
bool IsImageSequencePath(std::u16string_view path);

/// The files that a pattern matches or a folder holds, in the order of their names; for anything else, the names
/// between its '|' characters.
std::vector<std::u16string> ListSequenceFiles(std::u16string_view path);

/// All of a file as the payload of a new packet.
HRESULT ReadListedFileToPacket(std::u16string_view file, ComPtr<MPacket>& packet);

}  // namespace drevo
