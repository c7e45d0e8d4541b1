// The variable-length code of DV's AC coefficients, as a two-level look-up table.
#pragma once

#include <cstdint>

#include "primitives/types.h"
#include "primitives/vector/aligned_memory.h"

namespace drevo {

struct DvVlcEntry {
  static constexpr uint8_t kUnreached = 255;

  uint8_t length = kUnreached;  ///< Of the whole code word, with its sign bit.
  uint8_t run = 0;              ///< The zeros before the coefficient; beyond any block for the end-of-block word.
  int16_t value = 0;            ///< The coefficient times 64.

  friend bool operator==(const DvVlcEntry&, const DvVlcEntry&) = default;
};

/// The first level is indexed by the next 9 bits, and the second, which follows it, by the 9 bits behind the prefix
/// 1111. The escape 1111111 is in neither.
inline constexpr int kDvVlcIndexBits = 9;
inline constexpr int kDvVlcPrefixBits = 4;

using DvVlcTable = AlignedVector<DvVlcEntry>;

/// A source describes one level: its index width w, two unread words, then for each length from 1 to w a count and that
/// many triples of code, run and amplitude. It is trusted.
SimdStatus BuildDvVlcTable(const int32_t* firstLevel, const int32_t* secondLevel, DvVlcTable* table);

/// The sources of the DV code.
const int32_t* DvVlcFirstLevel();
const int32_t* DvVlcSecondLevel();

/// The table of levels 1 to 4. It takes the long run words at their value even where the standard does not use them.
const DvVlcEntry* BuiltInDvVlcTable();

}  // namespace drevo
