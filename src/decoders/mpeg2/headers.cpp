/*
 * Turns the bits of MPEG-1 and MPEG-2 headers into structures, in two separate ways.
 * Headers::Parse takes one unit at a time and updates the headers in force: a sequence header
 * starts them over, and extensions then fill in the sequence or picture read before them, so units
 * must come in stream order. FindPictureOrder and FindGroupTimeCode instead scan raw bytes for
 * start codes and keep no state. ParseSliceHeader and FieldDurationOf work from a sequence header
 * already parsed.
 */
#include "decoders/mpeg2/headers.h"

#include "decoders/bitstream/bit_reader.h"
#include "decoders/bitstream/zigzag.h"

namespace drevo::mpeg2 {
namespace {

constexpr std::array<uint8_t, 64> kDefaultIntraMatrix = ToZigzagOrder<64>({
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
});

/// A luma matrix serves chroma too, until chroma gets its own.
void ParseMatrices(BitReader& bits, size_t count, QuantMatrices& matrices) {
  // The sequence header passes a count of 2 and the matrix extension 4. A matrix whose flag is
  // clear keeps its present values. Chroma comes after luma, so a chroma matrix sent in the same
  // extension overwrites the copy made here.
  for (size_t i = 0; i < count; ++i) {
    if (!bits.ReadBit()) continue;
    for (uint8_t& value : matrices[i]) value = bits.ReadBits(8);
    if (i < 2) matrices[i + 2] = matrices[i];
  }
}

void ParseMpeg2SequenceHeader(BitReader& bits, Headers& headers) {
  // A new header drops all that earlier extensions added, so a stream without extensions is left
  // with the MPEG-1 defaults.
  SequenceHeader& sequence = headers.sequence.emplace();
  sequence.size.width = bits.ReadBits(12);
  sequence.size.height = bits.ReadBits(12);
  sequence.aspectRatioCode = bits.ReadBits(4);
  sequence.frameRateCode = bits.ReadBits(4);
  sequence.bitRate = bits.ReadBits(18);
  bits.SkipBits(1);
  sequence.vbvBufferSize = bits.ReadBits(10);
  sequence.constrainedParameters = bits.ReadBit();

  headers.extensions = 0;
  // The defaults go in before the matrices are read, because ParseMatrices leaves those that are
  // not sent untouched.
  headers.matrices[0] = headers.matrices[2] = kDefaultIntraMatrix;
  headers.matrices[1].fill(16);
  headers.matrices[3].fill(16);
  ParseMatrices(bits, 2, headers.matrices);
}

void ParseSequenceExtension(BitReader& bits, SequenceHeader& sequence) {
  sequence.profileAndLevel = bits.ReadBits(8);
  sequence.progressive = bits.ReadBit();
  sequence.chromaFormat = bits.ReadBits(2);
  // The extension carries the bits above the header's 12. A width of 4096 has 0 in the header and
  // 1 here: 1 << 12 = 4096. OR is enough because the sequence header leaves these upper bits zero.
  sequence.size.width |= bits.ReadBits(2) << 12;
  sequence.size.height |= bits.ReadBits(2) << 12;
  sequence.bitRate |= bits.ReadBits(12) << 18;
  bits.SkipBits(1);
  sequence.vbvBufferSize |= bits.ReadBits(8) << 10;
  sequence.lowDelay = bits.ReadBit();
  sequence.frameRateExtensionN = bits.ReadBits(2);
  sequence.frameRateExtensionD = bits.ReadBits(5);
}

void ParseDisplayExtension(BitReader& bits, SequenceHeader& sequence) {
  sequence.videoFormat = bits.ReadBits(3);
  // Without a colour description the three codes keep their values, which are 0 after a new
  // sequence header.
  if (bits.ReadBit()) {
    sequence.colourPrimaries = bits.ReadBits(8);
    sequence.transferCharacteristics = bits.ReadBits(8);
    sequence.matrixCoefficients = bits.ReadBits(8);
  }
  sequence.displaySize.width = bits.ReadBits(14);
  bits.SkipBits(1);
  sequence.displaySize.height = bits.ReadBits(14);
}

PictureHeader ParseMpeg2PictureHeader(BitReader& bits) {
  PictureHeader picture = {};
  picture.temporalReference = bits.ReadBits(10);
  picture.type = bits.ReadBits(3);
  picture.vbvDelay = bits.ReadBits(16);
  // A B picture has two vector directions, a P picture one and other types none; directions not
  // read keep the code 15.
  const int directions = picture.type == kBidirectional ? 2 : picture.type == kPredicted;
  for (int direction = 0; direction < directions; ++direction) {
    picture.fullPelVector[direction] = bits.ReadBit();
    // The picture header has one code for both components. The coding extension later replaces it
    // with separate horizontal and vertical codes.
    picture.fCode[direction][0] = picture.fCode[direction][1] = bits.ReadBits(3);
  }
  return picture;
}

void ParseCodingExtension(BitReader& bits, PictureHeader& picture) {
  for (auto& direction : picture.fCode) {
    for (uint8_t& code : direction) code = bits.ReadBits(4);
  }
  picture.intraDcPrecision = bits.ReadBits(2);
  picture.structure = bits.ReadBits(2);
  // The list follows the order of the bits in the stream, so reordering it would assign flags to
  // the wrong fields.
  for (bool* flag : {&picture.topFieldFirst, &picture.framePredFrameDct, &picture.concealmentMotionVectors,
                     &picture.qScaleType, &picture.intraVlcFormat, &picture.alternateScan, &picture.repeatFirstField,
                     &picture.chroma420Type, &picture.progressiveFrame}) {
    *flag = bits.ReadBit();
  }
}

void ParseMpeg2Extension(BitReader& bits, Headers& headers) {
  constexpr uint32_t kByIdentifier[16] = {
      0,
      kSequenceExtension,
      kSequenceDisplayExtension,
      kQuantMatrixExtension,
      0,
      kSequenceScalableExtension,
      0,
      kPictureDisplayExtension,
      kPictureCodingExtension,
      kPictureSpatialScalableExtension,
      kPictureTemporalScalableExtension,
  };
  // Four bits cannot index past the 16 entries. Identifiers without an extension give 0, which
  // leaves the mask alone and matches no branch below.
  const uint32_t extension = kByIdentifier[bits.ReadBits(4)];
  headers.extensions |= extension;
  // An extension whose sequence or picture header has not come is still marked as seen, but its
  // contents are not read.
  if (extension == kSequenceExtension && headers.sequence) ParseSequenceExtension(bits, *headers.sequence);
  if (extension == kSequenceDisplayExtension && headers.sequence) ParseDisplayExtension(bits, *headers.sequence);
  if (extension == kPictureCodingExtension && headers.picture) ParseCodingExtension(bits, *headers.picture);
  if (extension == kQuantMatrixExtension) ParseMatrices(bits, headers.matrices.size(), headers.matrices);
}

/// Table B-1. 0 for a code that is not in it.
uint32_t ReadAddressIncrement(BitReader bits) {
  /// Codes of one length count down from `highest` while the increments count up from `first`.
  struct Run {
    uint32_t length, highest, first, count;
  };
  // Runs go from short codes to long ones, so the first match is the right one. For 0010, the
  // 4-bit run gives step 3 - 2 = 1 and so increment 4 + 1 = 5.
  constexpr Run kRuns[] = {{1, 1, 1, 1}, {3, 3, 2, 2},   {4, 3, 4, 2},    {5, 3, 6, 2},
                           {7, 7, 8, 2}, {8, 11, 10, 6}, {10, 23, 16, 6}, {11, 35, 22, 12}};
  constexpr uint32_t kLongest = 11, kEscape = 8, kStuffing = 15, kEscapeIncrement = 33;

  uint32_t escaped = 0;
  // Reads as many bits as the longest code has, often more than the code itself; the reader is a
  // copy, so the caller's position does not move.
  uint32_t code = bits.ReadBits(kLongest);
  // Escape and stuffing are both 11 bits long, so the next code starts right after them. One
  // escape followed by the code 1 gives 33 + 1 = 34.
  for (; code == kEscape || code == kStuffing; code = bits.ReadBits(kLongest)) {
    if (code == kEscape) escaped += kEscapeIncrement;
  }
  for (const Run& run : kRuns) {
    const uint32_t step = run.highest - (code >> (kLongest - run.length));
    if (step < run.count) return escaped + run.first + step;
  }
  return 0;
}

}  // namespace

void Headers::Parse(uint8_t code, ByteSpan payload) {
  BitReader bits(payload);
  switch (code) {
    case kSequenceHeader: ParseMpeg2SequenceHeader(bits, *this); break;
    case kExtension: ParseMpeg2Extension(bits, *this); break;
    // Braces evaluate their items from left to right, which keeps the three reads in stream order.
    case kGroup: group = {bits.ReadBits(25), bits.ReadBit(), bits.ReadBit()}; break;
    case kPicture: picture = ParseMpeg2PictureHeader(bits); break;
  }
}

namespace {

/// Of a group header from its start code's last byte on.
std::optional<uint32_t> TimeCodeOfGroup(ByteSpan unit) {
  constexpr size_t kGroupHeader = 5;
  if (unit.size() < kGroupHeader) return std::nullopt;
  // The 25 bits fill three bytes and the top bit of a fourth, so they end up in bits 24 to 0.
  return uint32_t{unit[1]} << 17 | uint32_t{unit[2]} << 9 | uint32_t{unit[3]} << 1 | unit[4] >> 7;
}

}  // namespace

std::optional<uint32_t> FindGroupTimeCode(ByteSpan bytes) {
  constexpr size_t kStartCode = 3;
  for (ByteSpan rest = bytes;;) {
    const size_t at = FindStartCode(rest);
    // Also stops at a start code with no byte after it, so unit[0] below exists.
    if (at + kStartCode >= rest.size()) return std::nullopt;
    const ByteSpan unit = rest.subspan(at + kStartCode);
    // The first group header decides: if it is cut short, the search does not go on to a later
    // one.
    if (unit[0] == kGroup) return TimeCodeOfGroup(unit);
    rest = unit.subspan(1);
  }
}

std::optional<PictureOrder> FindPictureOrder(ByteSpan bytes) {
  constexpr size_t kStartCode = 3;
  constexpr uint8_t kClosedGroupBit = 0x40;
  bool beginsGroup = false;
  bool closedGroup = false;
  std::optional<uint32_t> timeCode;
  for (ByteSpan rest = bytes;;) {
    const size_t at = FindStartCode(rest);
    if (at + kStartCode >= rest.size()) return std::nullopt;
    const ByteSpan unit = rest.subspan(at + kStartCode);
    if (IsSliceStartCode(unit[0])) return std::nullopt;
    beginsGroup = beginsGroup || unit[0] == kGroup;
    if (unit[0] == kGroup) {
      timeCode = TimeCodeOfGroup(unit);
      // The closed flag follows the time code's last bit in the same byte. A time code is present
      // only when the unit has that byte, so it must be tested first.
      closedGroup = timeCode && unit[4] & kClosedGroupBit;
    }
    // The temporal reference's 10 bits, then the coding type's 3.
    if (unit[0] == kPicture) {
      if (unit.size() < 3) return std::nullopt;
      // Bytes 0x01 0x5A after the start code give temporal reference 1 << 2 | 1 = 5 and type 3, a
      // B picture.
      return PictureOrder{.beginsGroup = beginsGroup,
                          .temporalReference = static_cast<uint16_t>(unit[1] << 2 | unit[2] >> 6),
                          .type = static_cast<uint8_t>(unit[2] >> 3 & 7),
                          .groupTimeCode = timeCode,
                          .closedGroup = closedGroup};
    }
    rest = unit.subspan(1);
  }
}

std::optional<FieldDuration> FieldDurationOf(const SequenceHeader& sequence) {
  struct Rate {
    int num, den;
  };
  constexpr Rate kRates[16] = {{},      {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                               {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  // Codes 0 and 9 to 15 select empty entries, whose zero numerator means no rate.
  const Rate rate = kRates[sequence.frameRateCode & 15];
  if (rate.num == 0) return std::nullopt;
  // A field lasts half a frame, hence the 2. Code 4 with no extension gives 1001 / 60000 seconds.
  return FieldDuration{rate.den * static_cast<int>(sequence.frameRateExtensionD + 1),
                       2 * rate.num * static_cast<int>(sequence.frameRateExtensionN + 1)};
}

std::optional<SliceHeader> ParseSliceHeader(const SequenceHeader& sequence, ByteSpan unit) {
  constexpr int kTallestWithoutExtension = 2800;
  BitReader bits(unit);
  // Slice codes count rows from 1, so the unit must begin with a slice start code: a 0 here would
  // wrap around.
  SliceHeader slice = {.row = bits.ReadBits(8) - 1};
  // Taller pictures have more rows than slice codes, so three more bits count steps of 128 rows:
  // code 1 with extension 1 is row 128.
  if (sequence.size.height > kTallestWithoutExtension) slice.row += bits.ReadBits(3) << 7;
  slice.quantiserScaleCode = bits.ReadBits(5);
  while (bits.ReadBit()) bits.SkipBits(8);
  // The reader began at the start code's last byte, so the bytes before it are added. The offset
  // points at the address increment, which is read below from a copy.
  slice.macroblockBitOffset = 8 * sizeof kShortStartCode + bits.Position();

  const uint32_t increment = ReadAddressIncrement(bits);
  if (increment == 0) return std::nullopt;
  // An increment of 1 means the first macroblock of the row, column 0.
  slice.column = increment - 1;
  return slice;
}

}  // namespace drevo::mpeg2
