/*
 * Reads a sequence parameter set for the picture size alone. The fields have variable lengths and
 * no index, so each one before the size must be read in its exact order just to find where the
 * next begins, and those after it are read to prove the unit valid. The escape bytes are removed
 * first, then one bit reader passes through the helpers. Its failure is sticky, so the helpers
 * don't check for errors and the result is judged once, at the end.
 */
#include "mxf/essence/h264_parameters.h"

#include <vector>

namespace drevo::mxf {
namespace {

std::vector<uint8_t> RemoveEmulationPrevention(ByteView unit) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < unit.size(); ++i) {
    // Drops the 3 of each 0 0 3. The test looks at the input, not the output, so in 0 0 3 0 0 3
    // both go, while in 0 0 3 3 the second 3 stays.
    if (i < 2 || unit[i] != 3 || unit[i - 1] != 0 || unit[i - 2] != 0) bytes.push_back(unit[i]);
  }
  return bytes;
}

/// A read past the end, or of a value out of its range, gives zero and fails the reader for good.
class BitReader {
 public:
  explicit BitReader(ByteView bytes) : bytes_(bytes) {}

  bool Ok() const { return ok_; }
  // Once false, the state never recovers, whatever later conditions say.
  void Require(bool condition) { ok_ = ok_ && condition; }

  bool Flag() {
    Require(position_ < 8 * bytes_.size());
    if (!ok_) return false;
    const size_t bit = position_++;
    return bytes_[bit / 8] >> (7 - bit % 8) & 1;
  }

  uint32_t Bits(int count) {
    uint32_t value = 0;
    while (count-- > 0) value = value << 1 | Flag();
    return value;
  }

  // Counts zeros up to the first one bit, then reads as many bits more: 00101 has two zeros, so it
  // gives 3 + 1 = 4. A run of 32 zeros fails the reader, which keeps the shift below the width of
  // the type. Values above `highest` fail too, so callers can use the answer as a loop bound.
  uint32_t ExpGolomb(uint32_t highest = UINT32_MAX) {
    int zeros = 0;
    while (!Flag() && ok_) Require(++zeros < 32);
    const uint32_t value = ok_ ? (1u << zeros) - 1 + Bits(zeros) : 0;
    Require(value <= highest);
    return ok_ ? value : 0;
  }

  int64_t SignedExpGolomb() {
    const int64_t code = ExpGolomb();
    // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2. The
    // 64 bits leave room for the largest code plus one.
    return code % 2 ? (code + 1) / 2 : -code / 2;
  }

  void TrailingBits() {
    Require(Flag());
    while (ok_ && position_ % 8 != 0) Require(!Flag());
  }

 private:
  ByteView bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

void SkipScalingList(BitReader& bits, int size) {
  uint8_t scale = 8;
  // The sum wraps at 256 as the standard has it. A scale of zero ends the coded deltas early: a
  // first delta of -8 leaves nothing more to read in this list.
  for (int i = 0; i < size && scale != 0; ++i) scale = static_cast<uint8_t>(scale + bits.SignedExpGolomb());
}

/// What only the high profiles have. Answers chroma_format_idc.
uint32_t ReadSampleFormat(BitReader& bits) {
  const uint32_t chromaFormat = bits.ExpGolomb(3);
  if (chromaFormat == 3) bits.Flag();  // separate_colour_plane_flag
  bits.ExpGolomb(4);                   // bit_depth_luma_minus8
  bits.ExpGolomb(4);                   // bit_depth_chroma_minus8
  bits.Flag();                         // qpprime_y_zero_transform_bypass_flag
  if (bits.Flag()) {
    for (int list = 0; list < 8; ++list) {
      if (bits.Flag()) SkipScalingList(bits, list < 6 ? 16 : 64);
    }
  }
  return chromaFormat;
}

void SkipPictureOrder(BitReader& bits) {
  const uint32_t type = bits.ExpGolomb(2);
  if (type == 0) bits.ExpGolomb(12);  // log2_max_pic_order_cnt_lsb_minus4
  // Type 2 has no fields of its own, and type 0 has just the one above.
  if (type != 1) return;
  bits.Flag();       // delta_pic_order_always_zero_flag
  bits.ExpGolomb();  // offset_for_non_ref_pic
  bits.ExpGolomb();  // offset_for_top_to_bottom_field
  for (uint32_t count = bits.ExpGolomb(255); count > 0; --count) bits.ExpGolomb();
}

/// Answers whether they were there.
bool SkipHrdParameters(BitReader& bits) {
  if (!bits.Flag()) return false;
  const uint32_t count = bits.ExpGolomb(31) + 1;
  bits.Bits(8);  // The two scales.
  for (uint32_t i = 0; i < count; ++i) {
    bits.ExpGolomb();  // bit_rate_value_minus1
    bits.ExpGolomb();  // cpb_size_value_minus1
    bits.Flag();       // cbr_flag
  }
  bits.Bits(20);  // Four lengths.
  return true;
}

/// The aspect ratio and the frame rate in it give way to those of the container.
void SkipVideoUsability(BitReader& bits) {
  constexpr uint32_t kExtendedAspect = 255;
  // The explicit ratio, two values of 16 bits, follows just for this code.
  if (bits.Flag() && bits.Bits(8) == kExtendedAspect) bits.Bits(32);
  if (bits.Flag()) bits.Flag();  // overscan_appropriate_flag
  if (bits.Flag()) {
    bits.Bits(4);                    // video_format, video_full_range_flag
    if (bits.Flag()) bits.Bits(24);  // The colour description.
  }
  if (bits.Flag()) {
    for (int field = 0; field < 2; ++field) bits.ExpGolomb(6);  // chroma_sample_loc_type
  }
  if (bits.Flag()) {
    bits.Require(bits.Bits(32) != 0);  // num_units_in_tick
    bits.Require(bits.Bits(32) != 0);  // time_scale
    bits.Flag();                       // fixed_frame_rate_flag
  }
  const bool hasNalHrd = SkipHrdParameters(bits);
  // The call stands first so that the second set is read even when the first was present; swapped,
  // the short circuit would leave its bits unread. The flag follows if either was there.
  if (SkipHrdParameters(bits) || hasNalHrd) bits.Flag();  // low_delay_hrd_flag
  bits.Flag();                                            // pic_struct_present_flag
  if (bits.Flag()) {
    bits.Flag();  // motion_vectors_over_pic_boundaries_flag
    for (int limit = 0; limit < 4; ++limit) bits.ExpGolomb(16);
    bits.ExpGolomb();  // max_num_reorder_frames
    bits.ExpGolomb();  // max_dec_frame_buffering
  }
}

H264PictureSize ReadPictureSize(BitReader& bits, uint32_t chromaFormat) {
  constexpr uint32_t kMostMacroblocks = 4095;
  constexpr int64_t kMacroblockSize = 16;
  int64_t width = (bits.ExpGolomb(kMostMacroblocks) + 1) * kMacroblockSize;
  int64_t height = (bits.ExpGolomb(kMostMacroblocks) + 1) * kMacroblockSize;
  // Without the frame-only flag the height counts the rows of one field, so cropping is applied to
  // the field and the result doubled: 34 macroblocks give 544, less 2 * 2 is 540, and twice that
  // is 1080.
  const int fields = bits.Flag() ? 1 : 2;
  if (fields == 2) bits.Flag();  // mb_adaptive_frame_field_flag
  bits.Flag();                   // direct_8x8_inference_flag
  if (bits.Flag()) {
    // Cropping counts in chroma samples: 2 by 2 pixels for format 1, 2 by 1 for format 2, single
    // pixels for 0 and 3. In signed 64 bits an excessive crop goes below zero, where the check
    // below catches it, instead of wrapping.
    for (int side = 0; side < 2; ++side) width -= int64_t{bits.ExpGolomb()} * (chromaFormat % 3 == 0 ? 1 : 2);
    for (int side = 0; side < 2; ++side) height -= int64_t{bits.ExpGolomb()} * (chromaFormat == 1 ? 2 : 1);
  }
  bits.Require(width > 0 && height > 0);
  return {static_cast<uint32_t>(width), static_cast<uint32_t>(height * fields)};
}

}  // namespace

std::optional<H264PictureSize> ParseH264Parameters(ByteView unit) {
  constexpr uint32_t kSequenceParameterSet = 7;
  const std::vector<uint8_t> bytes = RemoveEmulationPrevention(unit);
  // The reader holds a view, so `bytes` must stay alive and unchanged while it is in use.
  BitReader bits(bytes);
  bits.Bits(3);
  bits.Require(bits.Bits(5) == kSequenceParameterSet);
  const uint32_t profile = bits.Bits(8);
  bits.Bits(16);     // The constraints and the level.
  bits.ExpGolomb();  // seq_parameter_set_id
  const bool isHighProfile = profile == 100 || profile == 110 || profile == 122 || profile == 144;
  // Other profiles don't code the chroma format; 1, which is 4:2:0, is implied.
  const uint32_t chromaFormat = isHighProfile ? ReadSampleFormat(bits) : 1;
  bits.ExpGolomb(12);  // log2_max_frame_num_minus4
  SkipPictureOrder(bits);
  bits.ExpGolomb();  // max_num_ref_frames
  bits.Flag();       // gaps_in_frame_num_value_allowed_flag
  const H264PictureSize size = ReadPictureSize(bits, chromaFormat);
  if (bits.Flag()) SkipVideoUsability(bits);
  bits.TrailingBits();
  // A failed reader yields zeros, from which a plausible size of 16 by 32 could still arise, so
  // the size counts for nothing unless the reader is still good.
  return bits.Ok() ? std::optional(size) : std::nullopt;
}

}  // namespace drevo::mxf
