/*
 * Builds what the adapter needs to decode one picture: the picture parameters, the quantiser
 * matrices, and for each slice its bytes with a control record. The picture-wide records go in
 * first, as they reset the buffers. Each slice's data is then added before its control record,
 * because the record carries the offset and size that adding returns. Nothing is kept between
 * calls; what depends on earlier pictures comes in with the submission.
 */
#include "decoders/dxva/h264_buffers.h"

#include <algorithm>

#include "core/copy_values.h"
#include "decoders/bitstream/zigzag.h"
#include "decoders/dxva/h264_records.h"
#include "decoders/h264/reference_lists.h"

namespace drevo {
namespace {

using namespace h264;

// The index takes the low seven bits and the flag the top one: surface 5 with the flag becomes
// 0x85. An index has to stay below 0x7F, which stands for no surface.
PicEntry MakeEntry(int surface, bool flag) { return {static_cast<uint8_t>(surface | (flag ? PicEntry::kFlag : 0))}; }

void FillFromSps(const SpsRecord& sps, DXVA_PicParams_H264& params) {
  constexpr uint32_t kLevel31 = 31;
  // Sizes are in macroblocks, less one: a coded size of 1920x1088 gives 119 and 67.
  params.frameWidthInMbsMinus1 = sps.CodedSize().width / 16 - 1;
  params.frameHeightInMbsMinus1 = sps.CodedSize().height / 16 - 1;
  params.numRefFrames = sps.maxNumRefFrames;
  params.residualColourTransform = sps.separateColourPlane;
  params.chromaFormatIdc = sps.chromaFormatIdc;
  params.frameMbsOnly = sps.frameMbsOnly;
  // `levelIdc` is ten times the level number, so this holds from level 3.1 upwards.
  params.minLumaBipredSize8x8 = sps.levelIdc >= kLevel31;
  params.bitDepthLumaMinus8 = sps.bitDepthLumaMinus8;
  params.bitDepthChromaMinus8 = sps.bitDepthChromaMinus8;
  params.log2MaxFrameNumMinus4 = sps.log2MaxFrameNumMinus4;
  params.picOrderCntType = sps.picOrderCntType;
  params.log2MaxPicOrderCntLsbMinus4 = sps.log2MaxPicOrderCntLsbMinus4;
  params.deltaPicOrderAlwaysZero = sps.deltaPicOrderAlwaysZero;
  params.direct8x8Inference = sps.direct8x8Inference;
}

void FillFromPps(const PpsRecord& pps, DXVA_PicParams_H264& params) {
  params.constrainedIntraPred = pps.constrainedIntraPred;
  params.weightedPred = pps.weightedPred;
  params.weightedBipredIdc = pps.weightedBipredIdc;
  params.transform8x8Mode = pps.transform8x8Mode;
  params.picInitQsMinus26 = pps.picInitQsMinus26;
  params.picInitQpMinus26 = pps.picInitQpMinus26;
  params.chromaQpIndexOffset = pps.chromaQpIndexOffset;
  params.secondChromaQpIndexOffset = pps.secondChromaQpIndexOffset;
  // These are the defaults of the parameter set. The counts in force for a slice are in its own
  // header and reach the adapter through the long slice record.
  CopyValues(pps.numRefIdxDefaultActiveMinus1, params.numRefIdxActiveMinus1);
  params.entropyCodingMode = pps.entropyCodingMode;
  params.picOrderPresent = pps.bottomFieldPicOrderInFramePresent;
  params.numSliceGroupsMinus1 = pps.numSliceGroupsMinus1;
  params.sliceGroupMapType = pps.sliceGroupMapType;
  params.sliceGroupChangeRateMinus1 = pps.sliceGroupChangeRateMinus1;
  params.deblockingFilterControlPresent = pps.deblockingFilterControlPresent;
  params.redundantPicCntPresent = pps.redundantPicCntPresent;
}

// Packs the frames that have a surface into the first slots, so a skipped or lost frame leaves no
// gap and the three lists and the flags stay in step. The slots after the last one keep the
// default entry, 0xFF. The lists have room for 16 frames.
void FillReferences(std::span<const ReferenceFrame> frames, DXVA_PicParams_H264& params) {
  size_t slot = 0;
  for (const ReferenceFrame& frame : frames) {
    if (frame.surface == kNoSurface) continue;
    // One field marked as long-term is enough to describe the whole frame by its long-term index.
    const bool isLongTerm = frame.marked[kLongTerm] != kNoField;
    params.refFrameList[slot] = MakeEntry(frame.surface, isLongTerm);
    params.frameNumList[slot] = isLongTerm ? frame.longTermIndex : frame.frameNum;
    params.fieldOrderCntList[slot] = frame.counts;
    // Both kinds of marking count, field by field. A frame in slot 2 with both fields in use sets
    // 3 << 4, which is 0x30.
    params.usedForReferenceFlags |= static_cast<uint32_t>(frame.marked[kShortTerm] | frame.marked[kLongTerm])
                                    << 2 * slot;
    ++slot;
  }
}

DXVA_PicParams_H264 FillPictureParams(const H264Submission& submission) {
  const CodedPicture& picture = submission.picture;
  const SliceHeaderRecord& header = picture.Header();
  // Members that are not named start at zero, which `FillReferences` needs because it ORs into the
  // reference flags; picture entries start as missing.
  DXVA_PicParams_H264 params = {.mbsConsecutive = 1, .reserved16Bits = 3, .continuationFlag = 1};
  FillFromSps(picture.sps, params);
  FillFromPps(picture.pps, params);
  FillReferences(submission.references, params);

  params.currPic = MakeEntry(submission.surface, header.structure == kBottomField);
  params.currFieldOrderCnt = submission.counts;
  params.frameNum = header.frameNum;
  params.fieldPic = header.structure != kFrame;
  // The sequence only permits macroblock-adaptive coding. A field picture in such a sequence must
  // still have this cleared.
  params.mbaffFrame = picture.sps.mbAdaptiveFrameField && header.structure == kFrame;
  params.spForSwitch = header.spForSwitch;
  params.refPic = header.IsReference();
  params.intraPic =
      std::ranges::all_of(picture.slices, [](auto& slice) { return CountLists(slice.header.Kind()) == 0; });
  params.statusReportFeedbackNumber = submission.feedbackNumber;
  return params;
}

// Converts the lists to zigzag order. Two 8x8 lists are enough because the decoder takes only
// 4:2:0, where chroma has no 8x8 transform.
DXVA_Qmatrix_H264 FillQuantMatrix(const PpsRecord& pps) {
  DXVA_Qmatrix_H264 matrix;
  std::ranges::transform(pps.scaling.small, matrix.scalingLists4x4.begin(), ToZigzagOrder<16>);
  matrix.scalingLists8x8 = {ToZigzagOrder(pps.scaling.large[0]), ToZigzagOrder(pps.scaling.large[1])};
  return matrix;
}

// Rebuilds the reference lists for this one slice, since slices of the same picture may order
// their references differently. The lists refer to frames, and these are turned into surface
// indices here.
void FillPrediction(const H264Submission& submission, const SliceHeaderRecord& header, DXVA_Slice_H264_Long& entry) {
  const auto lists = BuildReferenceLists(submission.references, submission.picture.sps, header, submission.counts);
  for (size_t list = 0; list < lists.size(); ++list) {
    entry.numRefIdxActiveMinus1[list] = header.numRefIdxActiveMinus1[list];
    std::ranges::transform(lists[list], entry.refPicList[list], [](const Reference& reference) {
      // A gap inside the list becomes 0x7F, so the entries after it keep their positions and the
      // stream's reference indices still fit. Entries past the end of the list stay 0xFF.
      if (!reference.frame || reference.frame->surface == kNoSurface) return PicEntry{PicEntry::kMissing};
      // The flag chooses the field here: the bottom field of surface 3 is 0x83, while its top
      // field or the whole frame is 0x03.
      return MakeEntry(reference.frame->surface, reference.structure == kBottomField);
    });
    for (size_t i = 0; i < header.weights[list].size(); ++i) {
      for (size_t component = 0; component < 3; ++component) {
        entry.weights[list][i][component][0] = header.weights[list][i][component].weight;
        entry.weights[list][i][component][1] = header.weights[list][i][component].offset;
      }
    }
  }
  entry.lumaLog2WeightDenom = header.lumaLog2WeightDenom;
  entry.chromaLog2WeightDenom = header.chromaLog2WeightDenom;
  entry.directSpatialMvPred = header.directSpatialMvPred;
}

// Joins the place of the slice in the bitstream buffer with its parsed header. `index` must be the
// position at which the slice's data was added, as it also becomes the slice's number, counted
// from 0.
DXVA_Slice_H264_Long FillLongSlice(const H264Submission& submission, size_t index, DXVA_Slice_H264_Short place) {
  const SliceHeaderRecord& header = submission.picture.slices[index].header;
  DXVA_Slice_H264_Long entry = {.place = place};
  entry.firstMbInSlice = header.firstMbInSlice;
  entry.bitOffsetToSliceData = header.lengthInBits;
  entry.sliceType = header.sliceType;
  entry.sliceAlphaC0OffsetDiv2 = header.sliceAlphaC0OffsetDiv2;
  entry.sliceBetaOffsetDiv2 = header.sliceBetaOffsetDiv2;
  entry.sliceQsDelta = header.sliceQsDelta;
  entry.sliceQpDelta = header.sliceQpDelta;
  entry.redundantPicCnt = header.redundantPicCnt;
  entry.cabacInitIdc = header.cabacInitIdc;
  entry.disableDeblockingFilterIdc = header.disableDeblockingFilterIdc;
  entry.sliceId = index;
  FillPrediction(submission, header, entry);
  return entry;
}

}  // namespace

void FillH264Buffers(const H264Submission& submission, SliceFormat format, PictureBuffers& buffers) {
  buffers.Reset(FillPictureParams(submission), FillQuantMatrix(submission.picture.pps));
  const std::span<const Slice> slices = submission.picture.slices;
  for (size_t i = 0; i < slices.size(); ++i) {
    const auto [offset, size] = buffers.AddSliceData(slices[i].unit, /*isLast=*/i + 1 == slices.size());
    const DXVA_Slice_H264_Short place = {offset, size};
    // With the short format the adapter reads the slice headers itself and needs only the place;
    // the long format hands it the parsed values as well.
    if (format == SliceFormat::kShort) {
      buffers.AddSliceControl(place);
    } else {
      buffers.AddSliceControl(FillLongSlice(submission, i, place));
    }
  }
}

}  // namespace drevo
