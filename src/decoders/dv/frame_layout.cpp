// The shuffling is that of IEC 61834-2, SMPTE 314M and SMPTE 370M. The picture is a grid of super blocks, five wide.
// The five macroblocks of a segment come from five super blocks that lie far apart, from the same place in each.

#include "decoders/dv/frame_layout.h"

#include "primitives/dv/segment.h"

namespace drevo {
namespace {

constexpr int kDifBlocksPerSequence = 150;
constexpr int kSuperColumn[kDvMacroblocks] = {2, 1, 3, 0, 4};
constexpr int kSuperRowStep[kDvMacroblocks] = {2, 6, 8, 0, 4};

/// One macroblock of one segment.
struct Slot {
  int channel;
  int sequence;  ///< Within the channel.
  int segment;
  int column;   ///< Of its super block.
  int rowStep;  ///< How many rows of super blocks it lies below the sequence's own.
};

/// The row of the `index`-th place on a path that goes down one column of `rows` and up the next.
int Serpentine(int index, int rows) { return index / rows % 2 == 0 ? index % rows : rows - 1 - index % rows; }

DVPoint InPixels(int x, int y) { return {16 * x, 16 * y}; }

DVPoint Place411(const Slot& slot, int superRow) {
  constexpr int kRightEdge = 704;
  // Neighbouring super blocks share a column of macroblocks.
  const int index = slot.segment + 3 * (slot.column % 2);
  const int x = 32 * (9 * slot.column / 2 + index / 6);
  return {x, 48 * superRow + (x == kRightEdge ? 16 : 8) * Serpentine(index, 6)};
}

/// For 4:2:0 and 4:2:2, whose macroblocks are `height` lines high.
DVPoint PlaceInNineByThree(const Slot& slot, int superRow, int height) {
  return {16 * (9 * slot.column + slot.segment / 3), height * (3 * superRow + Serpentine(slot.segment, 3))};
}

/// At 60 Hz, and with 720 lines: the row of the super block and the place in it.
std::pair<int, int> SpreadOverTenRows(const Slot& slot) {
  const int count = kDVSegmentsPerSequence * slot.sequence + slot.segment;
  return {(4 * slot.channel + slot.sequence / 5 + 2 * count + slot.rowStep) % 10, count / 5 % kDVSegmentsPerSequence};
}

/// In macroblocks, from the top of the part of a 1080-line picture that the four channels share.
DVPoint InMainArea(const Slot& slot, int superRow, int index) {
  return {18 * slot.column + 9 * (slot.channel % 2) + index % 9, 2 * (3 * superRow + index / 9) + slot.channel / 2};
}

/// Its macroblocks are 32 by 8 pixels.
constexpr int kLastRow1080 = 67;

DVPoint Place1080At50Hz(const Slot& slot, int macroblock) {
  constexpr int kColumns = 90;
  if (slot.sequence == 11) {
    // An extra sequence holds the top row and the last.
    const int x = kDVSegmentsPerSequence * macroblock + slot.segment;
    return x < kColumns ? InPixels(x, 0) : InPixels(2 * (x - kColumns), kLastRow1080);
  }
  const int count = kDVSegmentsPerSequence * (11 * slot.channel + slot.sequence) + slot.segment;
  const auto [x, y] =
      InMainArea(slot, (4 * slot.channel + count + slot.rowStep) % 11, count / 11 % kDVSegmentsPerSequence);
  return InPixels(x, y + 1);
}

DVPoint Place1080At60Hz(const Slot& slot) {
  constexpr int kColumns = 80;
  const auto [superRow, index] = SpreadOverTenRows(slot);
  const auto [x, y] = InMainArea(slot, superRow, index);
  if (x < kColumns) return InPixels(x, y + 4);
  // The ten columns beyond the right edge are folded into the four rows at the top and the four at the bottom.
  const int beyond = x - kColumns;
  if (y < 32) return InPixels(beyond + 10 * (y / 4), y % 4);
  if (y < 56) return InPixels(beyond + 10 * ((y - 32) / 3), 64 + (y + 4) % 3);
  return InPixels(2 * beyond + 20 * (y - 56), kLastRow1080);
}

DVPoint Place720(const Slot& slot) {
  const auto [superRow, place] = SpreadOverTenRows(slot);
  const int index = place + 3 * (superRow % 2);
  return InPixels(12 * slot.column + 6 * (slot.channel % 2) + index % 6, 9 * superRow / 2 + index / 6);
}

}  // namespace

std::optional<DVFrameLayout> DVFrameLayout::Of(std::span<const uint8_t> frame) {
  const DVProfile profile = GetDVFrameProfile(frame);
  if (profile == DVProfile::kUnknown || frame.size() < GetDVAnnouncedBytes(frame)) return std::nullopt;
  const bool is50Hz = IsDVFrame50Hz(frame);
  switch (profile) {
    case DVProfile::kHd1080: return DVFrameLayout{profile, is50Hz, false, 4, is50Hz ? 1440 : 1280, 1080};
    case DVProfile::kHd720: return DVFrameLayout{profile, is50Hz, (frame[1] & 0x0C) == 0, 2, 960, 720};
    default:
      return DVFrameLayout{profile, is50Hz, false, profile == DVProfile::kPro50 ? 2 : 1, 720, is50Hz ? 576 : 480};
  }
}

bool DVFrameLayout::HasPicture(int sequence) const {
  const int inChannel = sequence % SequencesPerChannel();
  if (profile == DVProfile::kHd720) return inChannel < 10;
  return profile != DVProfile::kHd1080 || inChannel < 11 || sequence == inChannel;
}

size_t DVFrameLayout::SegmentOffset(int sequence, int segment) {
  // Six blocks of header, subcode and auxiliary data lead, and a block of audio comes before every third segment.
  return (sequence * kDifBlocksPerSequence + 6 + (segment / 3 + 1) + kDvMacroblocks * segment) * kDifBlockBytes;
}

DVPoint DVFrameLayout::Place(int sequence, int segment, int macroblock) const {
  const int sequences = SequencesPerChannel();
  const Slot slot = {sequence / sequences + (isSecondOfPair ? 2 : 0), sequence % sequences, segment,
                     kSuperColumn[macroblock], kSuperRowStep[macroblock]};
  const int superRow = (slot.sequence + slot.rowStep) % sequences;
  switch (profile) {
    case DVProfile::kHd1080: return is50Hz ? Place1080At50Hz(slot, macroblock) : Place1080At60Hz(slot);
    case DVProfile::kHd720: return Place720(slot);
    case DVProfile::kPro50: return PlaceInNineByThree(slot, 2 * superRow + slot.channel, 8);
    default: return Is420() ? PlaceInNineByThree(slot, superRow, 16) : Place411(slot, superRow);
  }
}

}  // namespace drevo
