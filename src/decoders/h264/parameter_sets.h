// The sequence and picture parameter sets of H.264 (clauses 7.3.2 and E.1). Fields bear the standard's names.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "primitives/types.h"

namespace drevo::h264 {

/// In raster order, and flat at first.
struct ScalingLists {
  ScalingLists();

  std::array<std::array<uint8_t, 16>, 6> small;  ///< Intra Y, Cb and Cr, then inter.
  std::array<std::array<uint8_t, 64>, 6> large;  ///< Intra and inter Y, then the same for Cb and for Cr.
};

struct HrdParameters {
  struct Buffer {
    uint32_t bitRateValueMinus1, cpbSizeValueMinus1;
    bool cbr;
  };
  uint32_t bitRateScale, cpbSizeScale;
  std::vector<Buffer> buffers;
  uint32_t initialCpbRemovalDelayLengthMinus1, cpbRemovalDelayLengthMinus1, dpbOutputDelayLengthMinus1;
  uint32_t timeOffsetLength;
};

/// What the stream does not state is 0.
struct VuiParameters {
  uint32_t aspectRatioIdc, sarWidth, sarHeight;
  bool overscanAppropriate;
  uint32_t videoFormat;
  bool videoFullRange;
  uint32_t colourPrimaries, transferCharacteristics, matrixCoefficients;
  std::array<uint32_t, 2> chromaSampleLocation;
  uint32_t numUnitsInTick, timeScale;
  bool fixedFrameRate;
  std::optional<HrdParameters> hrd;  ///< Those of the video coding layer, else those of the NAL.
  bool lowDelayHrd, picStructPresent, motionVectorsOverPicBoundaries;
  uint32_t maxBytesPerPicDenom, maxBitsPerMbDenom, log2MaxMvLengthHorizontal, log2MaxMvLengthVertical;
  uint32_t maxNumReorderFrames, maxDecFrameBuffering;
};

struct SpsRecord {
  uint32_t MaxFrameNum() const { return 1u << (log2MaxFrameNumMinus4 + 4); }
  bool Is8Bit420() const { return chromaFormatIdc == 1 && bitDepthLumaMinus8 == 0 && bitDepthChromaMinus8 == 0; }
  /// Of a frame, in pixels.
  ImageSize CodedSize() const;
  /// The part that is shown; all of it when the offsets would leave nothing.
  ImageRect CropRect() const;

  uint32_t profileIdc, constraintFlags, levelIdc, id;
  uint32_t chromaFormatIdc = 1;
  bool separateColourPlane;
  uint32_t bitDepthLumaMinus8, bitDepthChromaMinus8;
  bool qpprimeYZeroTransformBypass, scalingMatrixPresent;
  ScalingLists scaling;
  uint32_t log2MaxFrameNumMinus4, picOrderCntType, log2MaxPicOrderCntLsbMinus4;
  bool deltaPicOrderAlwaysZero;
  int32_t offsetForNonRefPic, offsetForTopToBottomField;
  std::vector<int32_t> offsetForRefFrame;
  uint32_t maxNumRefFrames;
  bool gapsInFrameNumAllowed;
  uint32_t picWidthInMbsMinus1, picHeightInMapUnitsMinus1;
  bool frameMbsOnly, mbAdaptiveFrameField, direct8x8Inference;
  uint32_t cropLeft, cropRight, cropTop, cropBottom;
  VuiParameters vui;
};

struct PpsRecord {
  uint32_t id, spsId;
  bool entropyCodingMode, bottomFieldPicOrderInFramePresent;
  uint32_t numSliceGroupsMinus1, sliceGroupMapType, sliceGroupChangeRateMinus1;
  std::array<uint32_t, 2> numRefIdxDefaultActiveMinus1;
  bool weightedPred;
  uint32_t weightedBipredIdc;
  int32_t picInitQpMinus26, picInitQsMinus26, chromaQpIndexOffset, secondChromaQpIndexOffset;
  bool deblockingFilterControlPresent, constrainedIntraPred, redundantPicCntPresent, transform8x8Mode;
  ScalingLists scaling;  ///< The ones in force: its own, else its sequence's.
};

/// The sets of a stream, by their identifiers.
struct ParameterSets {
  /// Null for a set that has not come.
  const SpsRecord* FindSps(uint32_t id) const;
  const PpsRecord* FindPps(uint32_t id) const;

  std::map<uint32_t, SpsRecord> sequences;
  std::map<uint32_t, PpsRecord> pictures;
};

inline constexpr uint32_t kMostPpsId = 255;
inline constexpr uint32_t kMostActiveReferences = 32;

// `payload` follows the unit's header byte and has no emulation prevention. Nothing when a value is out of bounds.
std::optional<SpsRecord> ParseSeqParamSet(std::span<const uint8_t> payload);
std::optional<PpsRecord> ParsePicParamSet(const ParameterSets& sets, std::span<const uint8_t> payload);

}  // namespace drevo::h264
