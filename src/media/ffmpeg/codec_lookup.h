// Finds a codec by the name of its decoder or by a four-character tag.
#pragma once

#include <cstdint>
#include <string_view>

#include "media/ffmpeg/api.h"

namespace drevo {

/// The codec of the decoder called `name`. Failing that, the first four characters are looked up, as written and in
/// either case, in the tag tables of all containers, and the tag that matched goes to `matchedTag`.
AVCodecID CodecIdFromName(std::string_view name, uint32_t* matchedTag = nullptr);

/// The first four characters, the first one in the highest byte: the tag of a codec that nobody knows.
uint32_t CodecTagFromName(std::string_view name);

}  // namespace drevo
