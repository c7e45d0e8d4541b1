// What a frame can do to its interleaved audio. The format is usable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "drevo/records.h"

namespace drevo {

/// A block with the listed channels in that order; one that does not exist is silent.
std::vector<uint8_t> SelectChannels(const AudioFormatDesc& format, std::span<const uint8_t> block,
                                    std::span<const int32_t> channels);

/// Amplifies one channel, or all, by a gain that goes from `startDb` to `endDb` over the block. Samples saturate.
void ApplyGain(const AudioFormatDesc& format, std::span<uint8_t> block, std::optional<int32_t> channel, double startDb,
               double endDb);

}  // namespace drevo
