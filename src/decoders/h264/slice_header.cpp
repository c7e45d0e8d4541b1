/*
 * Reads a slice header into a SliceHeaderRecord, and tells whether two slices are of one picture.
 * ParseSliceHeader first finds the parameter sets, which decide what elements are present and how
 * wide some are, then calls the helpers in bitstream order; a step left out or moved would
 * misplace all later reads. The helpers do not stop at a bad value: the reader is asked once, at
 * the end, so the loops carry bounds of their own.
 */
#include "decoders/h264/slice_header.h"

#include <algorithm>
#include <tuple>

#include "decoders/h264/h264_bit_reader.h"

namespace drevo::h264 {
namespace {

void ParsePictureIdentity(H264BitReader& bits, const SpsRecord& sps, const PpsRecord& pps, SliceHeaderRecord& slice) {
  slice.frameNum = bits.ReadBits(sps.log2MaxFrameNumMinus4 + 4);
  slice.structure = kFrame;
  // The second bit is there only if the first is 1: 0 means a frame, 10 the top field and 11 the
  // bottom field.
  if (!sps.frameMbsOnly && bits.ReadBit()) slice.structure = bits.ReadBit() ? kBottomField : kTopField;
  if (slice.idr) slice.idrPicId = bits.ReadUE();

  // A field has a single order count, so the separate delta for the bottom field is read for whole
  // frames alone.
  const bool countsBottom = pps.bottomFieldPicOrderInFramePresent && slice.structure == kFrame;
  if (sps.picOrderCntType == 0) {
    slice.picOrderCntLsb = bits.ReadBits(sps.log2MaxPicOrderCntLsbMinus4 + 4);
    if (countsBottom) slice.deltaPicOrderCntBottom = bits.ReadSE();
  } else if (sps.picOrderCntType == 1 && !sps.deltaPicOrderAlwaysZero) {
    // Initialisers in braces are evaluated from left to right, which keeps the two reads in stream
    // order. The arguments of a function call would not promise that.
    slice.deltaPicOrderCnt = {bits.ReadSE(), countsBottom ? bits.ReadSE() : 0};
  }
}

std::vector<ListModification> ParseListModifications(H264BitReader& bits) {
  std::vector<ListModification> commands;
  if (!bits.ReadBit()) return commands;
  // Leaves room for kMostActiveReferences commands and the end mark after them. One command more
  // leaves the loop and fails the reader.
  while (commands.size() <= kMostActiveReferences) {
    const auto kind = static_cast<ListModification::Kind>(bits.ReadUE(ListModification::kEnd));
    if (kind == ListModification::kEnd) return commands;
    commands.push_back({kind, bits.ReadUE()});
  }
  bits.Fail();
  return {};
}

void ParseReferenceLists(H264BitReader& bits, const PpsRecord& pps, SliceHeaderRecord& slice) {
  const size_t lists = CountLists(slice.Kind());
  // The picture's defaults stand unless the slice overrides them; a slice with one list replaces
  // just the first count.
  slice.numRefIdxActiveMinus1 = pps.numRefIdxDefaultActiveMinus1;
  // The number of lists is tested first because a slice without lists has no override bit to read.
  if (lists > 0 && bits.ReadBit()) {
    for (size_t list = 0; list < lists; ++list)
      slice.numRefIdxActiveMinus1[list] = bits.ReadUE(kMostActiveReferences - 1);
  }
  for (size_t list = 0; list < lists; ++list) slice.modifications[list] = ParseListModifications(bits);
}

void ParseWeightTable(H264BitReader& bits, const SpsRecord& sps, SliceHeaderRecord& slice) {
  constexpr uint32_t kMostLog2Denom = 7;
  const bool hasChroma = sps.chromaFormatIdc != 0 && !sps.separateColourPlane;
  slice.lumaLog2WeightDenom = bits.ReadUE(kMostLog2Denom);
  if (hasChroma) slice.chromaLog2WeightDenom = bits.ReadUE(kMostLog2Denom);

  const auto read = [&](bool stated, uint32_t log2Denom) -> Weight {
    // An unstated weight is one in fixed point: for a log2 denominator of 5 it is 1 << 5 = 32, and
    // 32 / 32 leaves the sample unchanged.
    if (!stated) return {static_cast<int16_t>(1 << log2Denom), 0};
    return {static_cast<int16_t>(bits.ReadSE()), static_cast<int16_t>(bits.ReadSE())};
  };
  for (size_t list = 0; list < CountLists(slice.Kind()); ++list) {
    // Needs the counts from ParseReferenceLists, which must have run before. They are stored less
    // one, so 0 makes one entry.
    slice.weights[list].resize(slice.numRefIdxActiveMinus1[list] + 1);
    for (auto& [y, cb, cr] : slice.weights[list]) {
      y = read(bits.ReadBit(), slice.lumaLog2WeightDenom);
      // One bit speaks for Cb and Cr together. Without chroma no bit is read, and both get the
      // neutral weight.
      const bool chromaStated = hasChroma && bits.ReadBit();
      cb = read(chromaStated, slice.chromaLog2WeightDenom);
      cr = read(chromaStated, slice.chromaLog2WeightDenom);
    }
  }
}

void ParseMarking(H264BitReader& bits, SliceHeaderRecord& slice) {
  using enum MarkingOperation::Kind;
  constexpr size_t kMostOperations = 2 * kMostActiveReferences + 2;  // Each field is made long-term, and then dropped.
  // An IDR picture has two flags in place of the commands, so `marking` stays empty.
  if (slice.idr) {
    slice.noOutputOfPriorPics = bits.ReadBit();
    slice.longTermReference = bits.ReadBit();
    return;
  }
  if (!bits.ReadBit()) return;
  // The end mark is 0 here, unlike in the list modifications, where it is the highest kind. As
  // there, one command above the limit fails the reader.
  while (slice.marking.size() <= kMostOperations) {
    const auto kind = static_cast<MarkingOperation::Kind>(bits.ReadUE(kCurrentIsLongTerm));
    if (kind == kEnd) return;
    const bool namesPicture = kind == kDropShortTerm || kind == kDropLongTerm || kind == kMakeLongTerm;
    const bool namesIndex = kind == kMakeLongTerm || kind == kLimitLongTerm || kind == kCurrentIsLongTerm;
    // The picture comes before the index in the stream: kMakeLongTerm reads both, kDropAll
    // neither. An operand that is not read is 0.
    slice.marking.push_back({kind, namesPicture ? bits.ReadUE() : 0, namesIndex ? bits.ReadUE() : 0});
  }
  bits.Fail();
}

void ParseCodingControls(H264BitReader& bits, const PpsRecord& pps, SliceHeaderRecord& slice) {
  constexpr uint32_t kFilterOff = 1;
  const SliceKind kind = slice.Kind();
  if (pps.entropyCodingMode && CountLists(kind) > 0) slice.cabacInitIdc = bits.ReadUE(2);
  slice.sliceQpDelta = bits.ReadSE();
  if (kind == SliceKind::kSP) slice.spForSwitch = bits.ReadBit();
  if (kind == SliceKind::kSP || kind == SliceKind::kSI) slice.sliceQsDelta = bits.ReadSE();
  // Without these controls the three fields stay 0, which means that the filter is on and has no
  // offsets.
  if (!pps.deblockingFilterControlPresent) return;
  slice.disableDeblockingFilterIdc = bits.ReadUE(2);
  if (slice.disableDeblockingFilterIdc == kFilterOff) return;
  slice.sliceAlphaC0OffsetDiv2 = bits.ReadSE();
  slice.sliceBetaOffsetDiv2 = bits.ReadSE();
}

/// 0 unless the slice groups change from picture to picture.
uint32_t ChangeCycleBits(const SpsRecord& sps, const PpsRecord& pps) {
  if (pps.numSliceGroupsMinus1 == 0 || pps.sliceGroupMapType < 3 || pps.sliceGroupMapType > 5) return 0;
  const uint64_t mapUnits = (sps.picWidthInMbsMinus1 + 1) * (sps.picHeightInMapUnitsMinus1 + 1);
  // Widened before the addition, so that the largest 32-bit value does not wrap to a divisor of 0.
  const uint64_t rate = uint64_t{pps.sliceGroupChangeRateMinus1} + 1;
  // The cycle runs from 0 up to the map units divided by the rate, rounded up. For 99 units and a
  // rate of 10 that is 10, which takes 4 bits.
  return std::bit_width((mapUnits + rate - 1) / rate);
}

}  // namespace

bool SliceHeaderRecord::ResetsCounts() const {
  return std::ranges::count(marking, MarkingOperation::kDropAll, &MarkingOperation::kind) > 0;
}

std::optional<SliceHeaderRecord> ParseSliceHeader(const ParameterSets& sets, bool idr, uint32_t nalRefIdc,
                                                  std::span<const uint8_t> payload) {
  H264BitReader bits(payload);
  // Members not named here start at zero, and elements absent from the stream keep that value.
  // BelongToOnePicture relies on it when it compares them.
  SliceHeaderRecord slice = {.nalRefIdc = nalRefIdc, .idr = idr};
  slice.firstMbInSlice = bits.ReadUE();
  slice.sliceType = bits.ReadUE(9);
  slice.ppsId = bits.ReadUE(kMostPpsId);
  const PpsRecord* pps = sets.FindPps(slice.ppsId);
  // The slice names only its PPS; the PPS names the SPS.
  const SpsRecord* sps = pps ? sets.FindSps(pps->spsId) : nullptr;
  if (!sps) return std::nullopt;

  if (sps->separateColourPlane) slice.colourPlaneId = bits.ReadBits(2);
  ParsePictureIdentity(bits, *sps, *pps, slice);
  if (pps->redundantPicCntPresent) slice.redundantPicCnt = bits.ReadUE();
  if (slice.Kind() == SliceKind::kB) slice.directSpatialMvPred = bits.ReadBit();
  ParseReferenceLists(bits, *pps, slice);
  if (HasWeightTable(slice.Kind(), pps->weightedPred, pps->weightedBipredIdc)) ParseWeightTable(bits, *sps, slice);
  if (slice.IsReference()) ParseMarking(bits, slice);
  ParseCodingControls(bits, *pps, slice);
  slice.sliceGroupChangeCycle = bits.ReadBits(ChangeCycleBits(*sps, *pps));
  // Must be taken right after the last element, where the slice data begin.
  slice.lengthInBits = bits.Position();

  // A driver trusts that the slice's data lie inside the unit, and begin inside the picture.
  const ImageSize size = sps->CodedSize();
  // A coded size of 1920x1088 gives 120 * 68 = 8160 macroblocks, so 8159 is the last start that
  // passes.
  const uint32_t macroblocks = size.width / 16 * (size.height / 16);
  if (!bits.Ok() || bits.Remaining() == 0 || slice.firstMbInSlice >= macroblocks) return std::nullopt;
  return slice;
}

bool BelongToOnePicture(const SliceHeaderRecord& a, const SliceHeaderRecord& b) {
  const auto identity = [](const SliceHeaderRecord& slice) {
    // What may differ between slices of one picture, such as the slice type and the first
    // macroblock, is left out. The tuples hold references, so nothing is copied.
    return std::tie(slice.frameNum, slice.ppsId, slice.structure, slice.picOrderCntLsb, slice.deltaPicOrderCntBottom,
                    slice.deltaPicOrderCnt, slice.nalRefIdc, slice.idr, slice.idrPicId);
  };
  return identity(a) == identity(b);
}

}  // namespace drevo::h264
