// Picks the line-21 caption bytes out of the user data of a picture.
#pragma once

#include <cstdint>
#include <span>

namespace drevo {

/// `userData` is ATSC A/53 user data from its identifier "GA94" on. The low half of the result is the last valid byte
/// pair of field 1, first byte lowest, and the high half that of field 2; a field without a pair gives 0.
uint32_t ExtractCea608Pairs(std::span<const uint8_t> userData);

}  // namespace drevo
