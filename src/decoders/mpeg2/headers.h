// The headers of MPEG-2 video (ISO/IEC 13818-2, clause 6.2) and of MPEG-1, which is the same without extensions.
#pragma once

#include <array>
#include <optional>

#include "decoders/bitstream/nal_units.h"
#include "primitives/types.h"

namespace drevo::mpeg2 {

/// The byte after 00 00 01.
enum StartCode : uint8_t {
  kPicture = 0x00,
  kSequenceHeader = 0xB3,
  kSequenceError = 0xB4,
  kExtension = 0xB5,
  kSequenceEnd = 0xB7,
  kGroup = 0xB8,
};
constexpr bool IsSliceStartCode(uint8_t code) { return code >= 0x01 && code <= 0xAF; }

/// The extensions seen, as a mask.
enum Extension : uint32_t {
  kSequenceExtension = 1,
  kSequenceDisplayExtension = 2,
  kSequenceScalableExtension = 4,
  kPictureCodingExtension = 8,
  kQuantMatrixExtension = 16,
  kPictureDisplayExtension = 32,
  kPictureTemporalScalableExtension = 64,
  kPictureSpatialScalableExtension = 128,
};

enum PictureType : uint8_t { kIntra = 1, kPredicted = 2, kBidirectional = 3 };
enum PictureStructure : uint8_t { kTopField = 1, kBottomField = 2, kFrame = 3 };
inline constexpr uint32_t kChroma420 = 1;

/// The defaults are what MPEG-1 implies.
struct SequenceHeader {
  ImageSize size;
  uint32_t aspectRatioCode, frameRateCode, bitRate, vbvBufferSize;
  bool constrainedParameters;
  uint32_t profileAndLevel;
  bool progressive = true;
  uint32_t chromaFormat = kChroma420;
  bool lowDelay;
  uint32_t frameRateExtensionN, frameRateExtensionD;
  uint32_t videoFormat, colourPrimaries, transferCharacteristics, matrixCoefficients;
  ImageSize displaySize;
};

struct GroupHeader {
  uint32_t timeCode;
  bool closed, brokenLink;
};

struct PictureHeader {
  uint16_t temporalReference;
  uint8_t type;
  uint16_t vbvDelay;
  uint8_t fullPelVector[2];                    ///< Forward and backward.
  uint8_t fCode[2][2] = {{15, 15}, {15, 15}};  ///< The same, each horizontal and vertical.
  uint8_t intraDcPrecision;
  uint8_t structure = kFrame;
  bool topFieldFirst, framePredFrameDct = true, concealmentMotionVectors, qScaleType, intraVlcFormat, alternateScan;
  bool repeatFirstField, chroma420Type, progressiveFrame = true;
};

/// In zigzag order: intra and non-intra luma, then the same for chroma.
using QuantMatrices = std::array<std::array<uint8_t, 64>, 4>;

/// All headers in force.
struct Headers {
  /// `payload` follows the start code. Anything but a header is ignored.
  void Parse(uint8_t code, ByteSpan payload);

  uint32_t extensions = 0;
  std::optional<SequenceHeader> sequence;
  GroupHeader group = {};
  std::optional<PictureHeader> picture;
  QuantMatrices matrices = {};
};

struct SliceHeader {
  uint32_t row, column;  ///< Of its first macroblock.
  uint32_t quantiserScaleCode;
  size_t macroblockBitOffset;  ///< From the beginning of the start code.
};

/// Where a coded picture lies in the order of display: the temporal reference counts the pictures of its group as they
/// show, from the group's first.
struct PictureOrder {
  bool beginsGroup;  ///< A group header comes before the picture.
  uint16_t temporalReference;
  uint8_t type;
  /// The 25 bits of that group header's time code (frames in bits 0 to 5, seconds 6 to 11, minutes 13 to 18, hours 19
  /// to 23, drop-frame 24); nothing without one.
  std::optional<uint32_t> groupTimeCode;
  /// That group's B pictures before its first anchor refer to nothing before the group.
  bool closedGroup = false;
};

/// Of the first picture in `bytes`; nothing when no picture header begins before its first slice.
std::optional<PictureOrder> FindPictureOrder(ByteSpan bytes);

/// The time code of the first group header in `bytes`, as `PictureOrder::groupTimeCode`; nothing when they hold none,
/// or one cut short.
std::optional<uint32_t> FindGroupTimeCode(ByteSpan bytes);

/// How many pictures after the one of temporal reference `from` that of `to` shows, within one group: temporal
/// references count in 10 bits, and without group headers they count on and wrap.
constexpr int PicturesBetween(uint16_t from, uint16_t to) {
  constexpr int kCycle = 1024;
  const int shift = (to - from + kCycle) % kCycle;
  return shift >= kCycle / 2 ? shift - kCycle : shift;
}

/// A field of `sequence` lasts `numerator` / `denominator` seconds, by its frame rate code and extension; nothing for a
/// code that names no rate.
struct FieldDuration {
  int numerator, denominator;
};
std::optional<FieldDuration> FieldDurationOf(const SequenceHeader& sequence);

/// How many fields a frame picture shows: an interlaced sequence repeats the first field, a progressive one shows the
/// frame twice or three times.
constexpr int FieldsShown(const SequenceHeader& sequence, const PictureHeader& picture) {
  const bool repeats = picture.repeatFirstField;
  return !sequence.progressive ? 2 + repeats : !repeats ? 2 : picture.topFieldFirst ? 6 : 4;
}

/// `unit` begins with the start code's last byte. Nothing when it has no first macroblock.
std::optional<SliceHeader> ParseSliceHeader(const SequenceHeader& sequence, ByteSpan unit);

}  // namespace drevo::mpeg2
