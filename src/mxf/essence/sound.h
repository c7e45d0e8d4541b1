// Turning sound elements into the little-endian, interleaved samples that their tracks are described as.
#pragma once

#include "mxf/essence/essence_format.h"

namespace drevo::mxf {

HRESULT ConvertAiffSamples(const SoundFormat& sound, AVPacket& packet);
/// The element has a 32-bit word for each of eight channels, however many are in use.
HRESULT ConvertD10Samples(const SoundFormat& sound, AVPacket& packet);

}  // namespace drevo::mxf
