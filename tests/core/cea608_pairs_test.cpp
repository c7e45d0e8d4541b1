/*
 * Checks how the caption pairs of both fields are picked from A53 user data and packed into one
 * 32-bit value.
 */
#include "core/cea608_pairs.h"

#include <gtest/gtest.h>

#include "support/mutation.h"

namespace drevo {
namespace {

TEST(Cea608Pairs, TakesTheLastValidPairOfEachField) {
  // clang-format off
  uint8_t userData[] = {'G', 'A', '9', '4', 3, 0x40 | 6, 0xFF,
                        0xFC, 0x01, 0x02,   0xFD, 0x03, 0x04,   0xFC, 0x05, 0x06,
                        0xF8, 0x07, 0x08,   0x04, 0x09, 0x0A,   0xFE, 0x0B, 0x0C,  // not valid, no markers, CEA-708
                        0xFC, 0x0D, 0x0E};                                         // beyond the count
  // clang-format on
  EXPECT_EQ(ExtractCea608Pairs(userData), 0x04030605u);
  // Twelve bytes are a header of 7, one triplet and 2 bytes of the next, which is ignored.
  EXPECT_EQ(ExtractCea608Pairs(std::span(userData).first(12)), 0x0201u);
  test::ForEachMutation(userData, ExtractCea608Pairs);

  userData[4] = 6;
  EXPECT_EQ(ExtractCea608Pairs(userData), 0u);
}

}  // namespace
}  // namespace drevo
