/*
 * Rewrites DXVA picture, matrix and slice records as VA-API structures, replacing surface indices
 * by surface ids. The picture has to be translated first: slices look up their references in its
 * ReferenceFrames and read its field and weighting flags. References that cannot be resolved are
 * marked invalid in the picture, but replaced by a known one in the slice lists where possible.
 */
#include "decoders/dxva/va_h264.h"

#include <algorithm>

#include "core/copy_values.h"
#include "decoders/bitstream/zigzag.h"
#include "decoders/h264/slice_header.h"

namespace drevo {
namespace {

using namespace h264;

constexpr VAPictureH264 kNoPicture = {.picture_id = VA_INVALID_SURFACE, .flags = VA_PICTURE_H264_INVALID};
constexpr uint32_t kFieldFlags = VA_PICTURE_H264_TOP_FIELD | VA_PICTURE_H264_BOTTOM_FIELD;

// An index beyond the span, as in an unused entry, becomes the invalid id instead of being read
// out of bounds.
VASurfaceID SurfaceOf(PicEntry entry, std::span<const VASurfaceID> surfaces) {
  return entry.Surface() < std::ssize(surfaces) ? surfaces[entry.Surface()] : VA_INVALID_SURFACE;
}

uint32_t FieldFlag(bool isBottom) { return isBottom ? VA_PICTURE_H264_BOTTOM_FIELD : VA_PICTURE_H264_TOP_FIELD; }

VAPictureH264 ReferenceAt(const DXVA_PicParams_H264& params, size_t slot, std::span<const VASurfaceID> surfaces) {
  const PicEntry entry = params.refFrameList[slot];
  if (SurfaceOf(entry, surfaces) == VA_INVALID_SURFACE) return kNoPicture;
  // Two bits per slot tell which fields serve as references. For slot 3 the shift is 6, so bits 6
  // and 7 are tested, and both set means a whole frame.
  const uint32_t fields = params.usedForReferenceFlags >> 2 * slot & kFrame;
  // The entry's flag changes meaning with its place: long-term here, bottom field in the current
  // picture and in the slice lists.
  const uint32_t term = entry.HasFlag() ? VA_PICTURE_H264_LONG_TERM_REFERENCE : VA_PICTURE_H264_SHORT_TERM_REFERENCE;
  return {SurfaceOf(entry, surfaces), params.frameNumList[slot],
          term | (fields == kFrame ? 0 : FieldFlag(fields == kBottomField)), params.fieldOrderCntList[slot][0],
          params.fieldOrderCntList[slot][1]};
}

/// Null unless the surface is among the picture's references.
const VAPictureH264* FindReference(const VAPictureParameterBufferH264& picture, VASurfaceID surface) {
  const auto* found = std::ranges::find(picture.ReferenceFrames, surface, &VAPictureH264::picture_id);
  // Empty slots carry the invalid id too, so without the first test a search for a missing surface
  // would find one of them.
  return surface != VA_INVALID_SURFACE && found != std::end(picture.ReferenceFrames) ? found : nullptr;
}

void FillCurrentPicture(const DXVA_PicParams_H264& params, VASurfaceID surface, VAPictureParameterBufferH264& picture) {
  const bool isBottom = params.currPic.HasFlag();
  VAPictureH264& current = picture.CurrPic;
  // No flags describe a frame that is not used for reference; the lines below add what applies.
  current = {surface, params.frameNum, 0, params.currFieldOrderCnt[0], params.currFieldOrderCnt[1]};
  if (params.refPic) current.flags |= VA_PICTURE_H264_SHORT_TERM_REFERENCE;
  if (params.fieldPic) current.flags |= FieldFlag(isBottom);

  // Drivers keep the counts with the surface, so a second field repeats that of the first.
  if (const VAPictureH264* first = FindReference(picture, surface)) {
    const auto count = isBottom ? &VAPictureH264::TopFieldOrderCnt : &VAPictureH264::BottomFieldOrderCnt;
    current.*count = first->*count;
  }
}

// ToVaSlice later depends on three of these: field_pic_flag decides whether list entries name
// fields, and the two weighting flags decide whether weights are passed on.
void FillFlags(const DXVA_PicParams_H264& params, VAPictureParameterBufferH264& picture) {
  auto& sequence = picture.seq_fields.bits;
  sequence.chroma_format_idc = params.chromaFormatIdc;
  sequence.residual_colour_transform_flag = params.residualColourTransform;
  sequence.frame_mbs_only_flag = params.frameMbsOnly;
  sequence.mb_adaptive_frame_field_flag = params.mbaffFrame;
  sequence.direct_8x8_inference_flag = params.direct8x8Inference;
  sequence.MinLumaBiPredSize8x8 = params.minLumaBipredSize8x8;
  sequence.log2_max_frame_num_minus4 = params.log2MaxFrameNumMinus4;
  sequence.pic_order_cnt_type = params.picOrderCntType;
  sequence.log2_max_pic_order_cnt_lsb_minus4 = params.log2MaxPicOrderCntLsbMinus4;
  sequence.delta_pic_order_always_zero_flag = params.deltaPicOrderAlwaysZero;

  auto& own = picture.pic_fields.bits;
  own.entropy_coding_mode_flag = params.entropyCodingMode;
  own.weighted_pred_flag = params.weightedPred;
  own.weighted_bipred_idc = params.weightedBipredIdc;
  own.transform_8x8_mode_flag = params.transform8x8Mode;
  own.field_pic_flag = params.fieldPic;
  own.constrained_intra_pred_flag = params.constrainedIntraPred;
  own.pic_order_present_flag = params.picOrderPresent;
  own.deblocking_filter_control_present_flag = params.deblockingFilterControlPresent;
  own.redundant_pic_cnt_present_flag = params.redundantPicCntPresent;
  own.reference_pic_flag = params.refPic;
}

/// A driver cannot do without a picture, so the nearest one stands in for any that is missing.
void FillList(std::span<const PicEntry> entries, const VAPictureParameterBufferH264& picture,
              std::span<const VASurfaceID> surfaces, std::span<VAPictureH264> list) {
  const auto isKnown = [&](PicEntry entry) { return FindReference(picture, SurfaceOf(entry, surfaces)) != nullptr; };
  // The nearest one is the first in list order that resolves. With surfaces 4 and 7 known, the
  // entries missing, 4, 7 become 4, 4, 7.
  const auto standIn = std::ranges::find_if(entries, isKnown);
  // Places beyond the active entries stay marked as invalid.
  std::ranges::fill(list, kNoPicture);
  for (size_t i = 0; i < entries.size(); ++i) {
    const PicEntry entry = isKnown(entries[i]) || standIn == entries.end() ? entries[i] : *standIn;
    const VAPictureH264* reference = FindReference(picture, SurfaceOf(entry, surfaces));
    // When no entry resolves, slot 0 is taken as it is, even if it is empty itself.
    list[i] = reference ? *reference : picture.ReferenceFrames[0];
    // In ReferenceFrames the field flags say which fields are references, but in a list they say
    // which field this entry means. The old ones are therefore cleared, and in a field picture the
    // entry's own parity is set.
    list[i].flags &= ~kFieldFlags;
    if (picture.pic_fields.bits.field_pic_flag) list[i].flags |= FieldFlag(entry.HasFlag());
  }
}

/// The weights of one list, which VA-API names one by one.
struct VaWeights {
  // The members are references into the slice structure, so passing this by value still lets
  // FillWeights write to the original.
  uint8_t& hasLuma;
  int16_t (&lumaWeight)[32];
  int16_t (&lumaOffset)[32];
  uint8_t& hasChroma;
  int16_t (&chromaWeight)[32][2];
  int16_t (&chromaOffset)[32][2];
};

void FillWeights(const DXVA_Slice_H264_Long& slice, size_t list, VaWeights out) {
  for (size_t i = 0; i <= slice.numRefIdxActiveMinus1[list]; ++i) {
    const auto& weights = slice.weights[list][i];
    out.lumaWeight[i] = weights[0][0];
    out.lumaOffset[i] = weights[0][1];
    // A weight of 1 << denominator with offset 0 changes nothing. With a denominator of 5, the
    // pair 32 and 0 leaves the flag alone, while 40 and -2 raises it. One such entry raises it for
    // the whole list, which is why the neutral weights are stored too. The flag must start at
    // zero.
    out.hasLuma |= weights[0][0] != 1 << slice.lumaLog2WeightDenom || weights[0][1] != 0;
    for (size_t c = 0; c < 2; ++c) {
      // Row 0 of the weights is luma, so the two chroma components are in rows 1 and 2.
      out.chromaWeight[i][c] = weights[c + 1][0];
      out.chromaOffset[i][c] = weights[c + 1][1];
      out.hasChroma |= weights[c + 1][0] != 1 << slice.chromaLog2WeightDenom || weights[c + 1][1] != 0;
    }
  }
}

}  // namespace

VAPictureParameterBufferH264 ToVaPicture(const DXVA_PicParams_H264& params, std::span<const VASurfaceID> surfaces) {
  VAPictureParameterBufferH264 picture = {};
  for (size_t slot = 0; slot < params.refFrameList.size(); ++slot) {
    picture.ReferenceFrames[slot] = ReferenceAt(params, slot, surfaces);
  }
  // Comes after the loop because it searches the references for the first field.
  FillCurrentPicture(params, SurfaceOf(params.currPic, surfaces), picture);
  FillFlags(params, picture);
  picture.picture_width_in_mbs_minus1 = params.frameWidthInMbsMinus1;
  picture.picture_height_in_mbs_minus1 = params.frameHeightInMbsMinus1;
  picture.bit_depth_luma_minus8 = params.bitDepthLumaMinus8;
  picture.bit_depth_chroma_minus8 = params.bitDepthChromaMinus8;
  picture.num_ref_frames = params.numRefFrames;
  picture.pic_init_qp_minus26 = params.picInitQpMinus26;
  picture.pic_init_qs_minus26 = params.picInitQsMinus26;
  picture.chroma_qp_index_offset = params.chromaQpIndexOffset;
  picture.second_chroma_qp_index_offset = params.secondChromaQpIndexOffset;
  picture.frame_num = params.frameNum;
  return picture;
}

VAIQMatrixBufferH264 ToVaMatrix(const DXVA_Qmatrix_H264& matrix) {
  VAIQMatrixBufferH264 raster = {};
  // The records hold the lists in zigzag order, while VA-API takes them in raster order.
  for (size_t i = 0; i < 6; ++i) CopyValues(ToRasterOrder(matrix.scalingLists4x4[i]), raster.ScalingList4x4[i]);
  for (size_t i = 0; i < 2; ++i) CopyValues(ToRasterOrder(matrix.scalingLists8x8[i]), raster.ScalingList8x8[i]);
  return raster;
}

VASliceParameterBufferH264 ToVaSlice(const DXVA_Slice_H264_Long& slice, size_t unitSize,
                                     const VAPictureParameterBufferH264& picture,
                                     std::span<const VASurfaceID> surfaces) {
  constexpr int kUnitHeaderBits = 8;
  const auto kind = static_cast<SliceKind>(slice.sliceType % 5);
  const auto entries = [&](size_t list) {
    // A list that this kind of slice does not use is an empty span. A P slice with
    // numRefIdxActiveMinus1[0] of 2 has three entries in list 0 and none in list 1.
    return std::span(slice.refPicList[list], list < CountLists(kind) ? slice.numRefIdxActiveMinus1[list] + 1 : 0);
  };

  VASliceParameterBufferH264 va = {.slice_data_flag = VA_SLICE_DATA_FLAG_ALL};
  va.slice_data_size = unitSize;
  // VA-API counts from the start of the unit, header byte included, so an offset of 30 bits after
  // the header becomes 38.
  va.slice_data_bit_offset = kUnitHeaderBits + slice.bitOffsetToSliceData;
  va.first_mb_in_slice = slice.firstMbInSlice;
  va.slice_type = static_cast<uint8_t>(kind);
  va.direct_spatial_mv_pred_flag = slice.directSpatialMvPred;
  // Raising the size to at least 1 keeps an empty list from wrapping below zero: 0 entries give 0,
  // and 3 give 2.
  va.num_ref_idx_l0_active_minus1 = std::max<size_t>(entries(0).size(), 1) - 1;
  va.num_ref_idx_l1_active_minus1 = std::max<size_t>(entries(1).size(), 1) - 1;
  va.cabac_init_idc = slice.cabacInitIdc;
  va.slice_qp_delta = slice.sliceQpDelta;
  va.disable_deblocking_filter_idc = slice.disableDeblockingFilterIdc;
  va.slice_alpha_c0_offset_div2 = slice.sliceAlphaC0OffsetDiv2;
  va.slice_beta_offset_div2 = slice.sliceBetaOffsetDiv2;
  FillList(entries(0), picture, surfaces, va.RefPicList0);
  FillList(entries(1), picture, surfaces, va.RefPicList1);

  const auto& flags = picture.pic_fields.bits;
  // Without an explicit table the weights and their flags stay zero.
  if (!HasWeightTable(kind, flags.weighted_pred_flag, flags.weighted_bipred_idc)) return va;
  va.luma_log2_weight_denom = slice.lumaLog2WeightDenom;
  va.chroma_log2_weight_denom = slice.chromaLog2WeightDenom;
  FillWeights(slice, 0,
              {va.luma_weight_l0_flag, va.luma_weight_l0, va.luma_offset_l0, va.chroma_weight_l0_flag,
               va.chroma_weight_l0, va.chroma_offset_l0});
  // Only B slices have a second list to weight.
  if (kind != SliceKind::kB) return va;
  FillWeights(slice, 1,
              {va.luma_weight_l1_flag, va.luma_weight_l1, va.luma_offset_l1, va.chroma_weight_l1_flag,
               va.chroma_weight_l1, va.chroma_offset_l1});
  return va;
}

}  // namespace drevo
