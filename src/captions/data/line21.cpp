/*
 * Reads and writes caption bytes as a waveform of luma samples. The three decoders differ only in
 * where luma lies and where the search starts; DecodeLine finds the clock, checks the start bits
 * and samples the data at a fixed spacing. For writing, InitLine lays down the parts that stay the
 * same, and EncodeLine overwrites just the data bits, so one InitLine serves many lines.
 * FindLine21Pairs runs a decoder over the top rows of a picture.
 */
#include "captions/data/line21.h"

#include "core/byte_reader.h"

namespace drevo {
namespace {

using BytePair = MLine21Codec::BytePair;

constexpr uint8_t kBlack = 16;
constexpr uint8_t kOne = 126;
constexpr uint8_t kNoChroma = 0x80;
constexpr uint8_t kEdgeThreshold = 71;
// The midpoint of 16 and 126 is 71. A pixel of exactly 71, the middle of a ramp, is high for an
// edge but a 0 for a data bit.
constexpr uint8_t kBitThreshold = 72;

constexpr size_t kBitPixels = 27;
constexpr size_t kTransitionPixels = 3;
constexpr size_t kClockCycles = 7;
constexpr size_t kDataBits = 16;
constexpr uint8_t kClockCycle[kBitPixels] = {16,  17,  22,  29,  38, 49, 61, 74, 86, 98, 108, 116, 122, 125,
                                             125, 122, 116, 108, 98, 86, 74, 61, 49, 38, 29,  22,  17};
/// By the bit before and the bit after.
constexpr uint8_t kTransitions[2][2][kTransitionPixels] = {{{kBlack, kBlack, kBlack}, {36, 71, 106}},
                                                           {{106, 71, 36}, {kOne, kOne, kOne}}};

struct LumaLine {
  uint8_t operator[](size_t pixel) const { return bytes[pixel * step + offset]; }
  bool IsHigh(size_t pixel) const { return (*this)[pixel] >= kEdgeThreshold; }

  /// The last low pixel of the first rising edge from `first` on; `end` when there is none before that.
  size_t FindEdge(size_t first, size_t end) const {
    while (first < end && (IsHigh(first) || !IsHigh(first + 1))) ++first;
    return first;
  }

  std::span<const uint8_t> bytes;
  size_t step;
  size_t offset;
};

/// The clock starts within 20 pixels of `earliestEdge`.
std::optional<BytePair> DecodeLine(const LumaLine& line, size_t earliestEdge) {
  // Covers the unchecked reads below: the latest edge, 29, puts the clock at 199 at most and the
  // last sample at 199 + 19 * 27 = 712.
  if (line.bytes.size() < MLine21Codec::kPixels * line.step) return std::nullopt;
  const size_t searchEnd = earliestEdge + 20;
  const size_t edge = line.FindEdge(earliestEdge, searchEnd);
  if (edge == searchEnd) return std::nullopt;

  for (size_t cycle = edge; cycle < edge + kClockCycles * kBitPixels; cycle += kBitPixels) {
    // If the edge is sample 6 of the encoder's cycle (61), these are sample 13 (125), the crest,
    // and sample 26 (17), the trough.
    if (!line.IsHigh(cycle + 7) || line.IsHigh(cycle + 20)) return std::nullopt;
  }

  // The rise of the last cycle times all bits.
  const size_t lastCycle = edge + (kClockCycles - 1) * kBitPixels;
  // The first high pixel. At the default offset the edge is 20 and the clock 183; the first data
  // bit is sampled at 291, near the middle of its pixels 276 to 302.
  const size_t clock = line.FindEdge(lastCycle - 7, lastCycle + 7) + 1;
  const auto bitAt = [&](size_t number) { return clock + number * kBitPixels; };
  if (line.IsHigh(bitAt(1)) || line.IsHigh(bitAt(2)) || !line.IsHigh(bitAt(3))) return std::nullopt;

  BytePair bytes = {};
  for (size_t bit = 0; bit < kDataBits; ++bit) bytes[bit / 8] |= (line[bitAt(4 + bit)] >= kBitThreshold) << bit % 8;
  return bytes;
}

}  // namespace

std::optional<BytePair> MLine21Codec::DecodeUyvyLine(std::span<const uint8_t> line) {
  return DecodeLine({line, 2, 1}, 10);
}
std::optional<BytePair> MLine21Codec::DecodeYuyvLine(std::span<const uint8_t> line) {
  return DecodeLine({line, 2, 0}, 10);
}
std::optional<BytePair> MLine21Codec::DecodeLumaLine(std::span<const uint8_t> line) {
  return DecodeLine({line, 1, 0}, 2);
}

void MLine21Codec::InitLine(size_t startOffset) {
  constexpr size_t kLeadPixels = 7;
  constexpr size_t kZeroStartBitsPixels = 45;
  constexpr size_t kLastStartBitPixels = 26;
  // Also wipes the waveform of an earlier offset. The two zero start bits are then only skipped,
  // being black already.
  for (size_t i = 0; i < line_.size(); ++i) line_[i] = i % 2 ? kBlack : kNoChroma;

  size_t pixel = startOffset + kLeadPixels;
  for (size_t cycle = 0; cycle < kClockCycles; ++cycle) Write(pixel, kClockCycle);
  pixel += kZeroStartBitsPixels;
  WriteBit(pixel, false, true, kLastStartBitPixels);
  dataPosition_ = pixel;
}

const MLine21Codec::UyvyLine& MLine21Codec::EncodeLine(BytePair bytes) {
  // One pixel back, as the first transition replaces the last pixel of the start bit.
  size_t pixel = dataPosition_ - 1;
  bool before = true;
  for (size_t number = 0; number < kDataBits; ++number) {
    const bool bit = bytes[number / 8] >> number % 8 & 1;
    WriteBit(pixel, before, bit, kBitPixels - kTransitionPixels);
    before = bit;
  }
  // Falls back to black after a 1; after a 0 it wipes the ramp that an earlier call may have left.
  WriteBit(pixel, before, false, 0);
  return line_;
}

void MLine21Codec::Write(size_t& pixel, std::span<const uint8_t> luma) {
  for (const uint8_t sample : luma) {
    if (pixel < kPixels) line_[2 * pixel + 1] = sample;
    ++pixel;
  }
}

void MLine21Codec::WriteBit(size_t& pixel, bool before, bool bit, size_t length) {
  std::array<uint8_t, kBitPixels> level;
  level.fill(bit ? kOne : kBlack);
  Write(pixel, kTransitions[before][bit]);
  Write(pixel, std::span(level).first(length));
}

std::optional<Cc608Pairs> FindLine21Pairs(const VideoFormatDesc& video, std::span<const uint8_t> picture) {
  constexpr int32_t kActiveRows = 480;
  constexpr int32_t kAllRows = 525;
  // 0xFF has eight ones, which the odd parity of CEA-608 rules out, so it differs from every
  // validly sent byte.
  constexpr BytePair kNotFound = {0xFF, 0xFF};

  const bool isUyvy = video.fourcc == kFourccUYVY || video.fourcc == kFourccHDYC;
  if (!isUyvy && video.fourcc != kFourccYUY2) return std::nullopt;
  if (video.width != MLine21Codec::kPixels || video.height < kActiveRows || video.height > kAllRows)
    return std::nullopt;

  const auto decode = isUyvy ? MLine21Codec::DecodeUyvyLine : MLine21Codec::DecodeYuyvLine;
  BigEndianReader rows(picture);
  // A height of 486 tries the row pairs at 0, 2, 4 and 6; a height of 480 still tries the first.
  for (int32_t row = 0; row <= video.height - kActiveRows; row += 2) {
    std::optional<BytePair> field1 = decode(rows.Bytes(video.rowBytes));
    std::optional<BytePair> field2 = decode(rows.Bytes(video.rowBytes));
    if (!field1 && !field2) continue;
    // The upper row then belongs to the second field.
    if (video.scan == kScanBottomFirst) field1.swap(field2);
    const BytePair first = field1.value_or(kNotFound);
    const BytePair second = field2.value_or(kNotFound);
    return Cc608Pairs{first[0], first[1], second[0], second[1]};
  }
  return std::nullopt;
}

}  // namespace drevo
