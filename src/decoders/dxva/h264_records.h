// The records by which an H.264 picture is described to an adapter. Most fields repeat the stream's headers.
#pragma once

#include <array>
#include <cstdint>

namespace drevo {

/// A surface's index, and a flag: a long-term frame among the references, a bottom field anywhere else.
struct PicEntry {
  static constexpr uint8_t kFlag = 0x80;
  static constexpr uint8_t kMissing = 0x7F;  ///< The index of no surface.

  int Surface() const { return bits & kMissing; }
  bool HasFlag() const { return bits & kFlag; }

  uint8_t bits = kFlag | kMissing;
};

struct DXVA_PicParams_H264 {
  uint16_t frameWidthInMbsMinus1, frameHeightInMbsMinus1;
  PicEntry currPic;
  uint8_t numRefFrames;
  uint16_t fieldPic : 1, mbaffFrame : 1, residualColourTransform : 1, spForSwitch : 1, chromaFormatIdc : 2, refPic : 1,
      constrainedIntraPred : 1, weightedPred : 1, weightedBipredIdc : 2, mbsConsecutive : 1, frameMbsOnly : 1,
      transform8x8Mode : 1, minLumaBipredSize8x8 : 1, intraPic : 1;
  uint8_t bitDepthLumaMinus8, bitDepthChromaMinus8;
  uint16_t reserved16Bits;
  uint32_t statusReportFeedbackNumber;
  std::array<PicEntry, 16> refFrameList;
  std::array<int32_t, 2> currFieldOrderCnt;
  std::array<std::array<int32_t, 2>, 16> fieldOrderCntList;
  int8_t picInitQsMinus26, chromaQpIndexOffset, secondChromaQpIndexOffset;
  uint8_t continuationFlag;
  int8_t picInitQpMinus26;
  uint8_t numRefIdxActiveMinus1[2], reserved8BitsA;
  std::array<uint16_t, 16> frameNumList;  ///< Or the long-term index.
  uint32_t usedForReferenceFlags;         ///< Two bits for each frame: its top field, then its bottom field.
  uint16_t nonExistingFrameFlags, frameNum;
  uint8_t log2MaxFrameNumMinus4, picOrderCntType, log2MaxPicOrderCntLsbMinus4, deltaPicOrderAlwaysZero;
  uint8_t direct8x8Inference, entropyCodingMode, picOrderPresent, numSliceGroupsMinus1, sliceGroupMapType;
  uint8_t deblockingFilterControlPresent, redundantPicCntPresent, reserved8BitsB;
  uint16_t sliceGroupChangeRateMinus1;
  uint8_t sliceGroupMap[810];
};
static_assert(sizeof(DXVA_PicParams_H264) == 1040);

/// In zigzag order.
struct DXVA_Qmatrix_H264 {
  std::array<std::array<uint8_t, 16>, 6> scalingLists4x4;
  std::array<std::array<uint8_t, 64>, 2> scalingLists8x8;
};
static_assert(sizeof(DXVA_Qmatrix_H264) == 224);

/// Where a slice lies in the bitstream buffer, with the 00 00 01 before it.
struct [[gnu::packed, gnu::aligned(2)]] DXVA_Slice_H264_Short {
  uint32_t dataLocation, bytesInBuffer;
  uint16_t badSliceChopping;
};
static_assert(sizeof(DXVA_Slice_H264_Short) == 10);

struct DXVA_Slice_H264_Long {
  DXVA_Slice_H264_Short place;
  uint16_t firstMbInSlice, numMbsForSlice;
  uint16_t bitOffsetToSliceData;  ///< From the end of the unit's header byte, not counting emulation prevention.
  uint8_t sliceType, lumaLog2WeightDenom, chromaLog2WeightDenom, numRefIdxActiveMinus1[2];
  int8_t sliceAlphaC0OffsetDiv2, sliceBetaOffsetDiv2;
  uint8_t reserved8Bits;
  PicEntry refPicList[2][32];
  int16_t weights[2][32][3][2];  ///< By list, entry and component: the weight, then the offset.
  int8_t sliceQsDelta, sliceQpDelta;
  uint8_t redundantPicCnt, directSpatialMvPred, cabacInitIdc, disableDeblockingFilterIdc;
  uint16_t sliceId;
};
static_assert(sizeof(DXVA_Slice_H264_Long) == 864);

}  // namespace drevo
