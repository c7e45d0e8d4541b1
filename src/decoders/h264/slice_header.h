// The slice header of H.264 (clause 7.3.3). Fields bear the standard's names.
#pragma once

#include "decoders/h264/parameter_sets.h"

namespace drevo::h264 {

/// Which fields of a frame are meant, as a mask.
enum Structure : uint8_t { kNoField = 0, kTopField = 1, kBottomField = 2, kFrame = 3 };

enum class SliceKind { kP, kB, kI, kSP, kSI };

/// How many reference lists a slice of this kind has.
constexpr size_t CountLists(SliceKind kind) {
  return kind == SliceKind::kB ? 2 : kind == SliceKind::kP || kind == SliceKind::kSP ? 1 : 0;
}

/// Whether it has a table of weights, given the two switches of its picture parameter set.
constexpr bool HasWeightTable(SliceKind kind, bool weightedPred, uint32_t weightedBipredIdc) {
  return CountLists(kind) == 2 ? weightedBipredIdc == 1 : CountLists(kind) == 1 && weightedPred;
}

struct ListModification {
  enum Kind { kSubtract, kAdd, kLongTerm, kEnd };
  Kind kind;
  uint32_t value;  ///< abs_diff_pic_num_minus1 or long_term_pic_num.
};

struct MarkingOperation {
  enum Kind { kEnd, kDropShortTerm, kDropLongTerm, kMakeLongTerm, kLimitLongTerm, kDropAll, kCurrentIsLongTerm };
  Kind kind;
  uint32_t picture;  ///< difference_of_pic_nums_minus1 or long_term_pic_num.
  uint32_t index;    ///< long_term_frame_idx or max_long_term_frame_idx_plus1.
};

struct Weight {
  int16_t weight, offset;
};

struct SliceHeaderRecord {
  SliceKind Kind() const { return static_cast<SliceKind>(sliceType % 5); }
  bool IsReference() const { return nalRefIdc != 0; }
  /// Whether it drops all references and starts the counts afresh, without being an IDR picture.
  bool ResetsCounts() const;

  uint32_t nalRefIdc;
  bool idr;
  uint32_t firstMbInSlice, sliceType, ppsId, colourPlaneId, frameNum;
  Structure structure;
  uint32_t idrPicId, picOrderCntLsb;
  int32_t deltaPicOrderCntBottom;
  std::array<int32_t, 2> deltaPicOrderCnt;
  uint32_t redundantPicCnt;
  bool directSpatialMvPred;
  std::array<uint32_t, 2> numRefIdxActiveMinus1;
  std::array<std::vector<ListModification>, 2> modifications;
  uint32_t lumaLog2WeightDenom, chromaLog2WeightDenom;
  std::array<std::vector<std::array<Weight, 3>>, 2> weights;  ///< Y, Cb and Cr of each list entry; or no entries.
  bool noOutputOfPriorPics, longTermReference;
  std::vector<MarkingOperation> marking;
  uint32_t cabacInitIdc;
  int32_t sliceQpDelta, sliceQsDelta;
  bool spForSwitch;
  uint32_t disableDeblockingFilterIdc;
  int32_t sliceAlphaC0OffsetDiv2, sliceBetaOffsetDiv2;
  uint32_t sliceGroupChangeCycle;
  size_t lengthInBits;  ///< Of the header in the payload.
};

/// `payload` as for the parameter sets. Nothing when one of its sets is missing or a value is out of bounds.
std::optional<SliceHeaderRecord> ParseSliceHeader(const ParameterSets& sets, bool idr, uint32_t nalRefIdc,
                                                  std::span<const uint8_t> payload);

bool BelongToOnePicture(const SliceHeaderRecord& a, const SliceHeaderRecord& b);

}  // namespace drevo::h264
