/*
 * Checks that the user data carries captions, then walks its three-byte triplets and packs the
 * last valid pair of each field into one integer.
 */
#include "core/cea608_pairs.h"

namespace drevo {
namespace {

constexpr size_t kTypeCodeOffset = 4;
constexpr size_t kCountOffset = 5;
constexpr size_t kTripletsOffset = 7;
constexpr size_t kTripletSize = 3;

constexpr uint8_t kCaptionTypeCode = 3;
constexpr uint8_t kCountMask = 0x1F;

// The first byte of a triplet: five marker bits, the valid bit and the type.
constexpr uint8_t kValidField1 = 0xFC;
constexpr uint8_t kValidField2 = 0xFD;

}  // namespace

uint32_t ExtractCea608Pairs(std::span<const uint8_t> userData) {
  // The size test comes first, so the reads at offsets 4 and 5 stay inside the data.
  if (userData.size() < kTripletsOffset || userData[kTypeCodeOffset] != kCaptionTypeCode) return 0;

  uint32_t field1 = 0;
  uint32_t field2 = 0;
  std::span<const uint8_t> triplets = userData.subspan(kTripletsOffset);
  // The count comes from the data itself, so the bytes really present bound the walk too.
  for (int left = userData[kCountOffset] & kCountMask; left > 0 && triplets.size() >= kTripletSize; --left) {
    // The triplet FC 94 2C gives 0x2C94 for field 1; a later one overwrites it.
    const uint32_t pair = triplets[1] | triplets[2] << 8;
    if (triplets[0] == kValidField1) field1 = pair;
    if (triplets[0] == kValidField2) field2 = pair;
    triplets = triplets.subspan(kTripletSize);
  }
  return field1 | field2 << 16;
}

}  // namespace drevo
