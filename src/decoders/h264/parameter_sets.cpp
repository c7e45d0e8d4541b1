/*
 * Reads H.264 sequence and picture parameter sets into records, field by field in the order the
 * bitstream codes them, so that a read moved or dropped shifts those after it. The helpers share
 * one bit reader, which remembers a value out of bounds; both parsers ask it once at the end and
 * answer nothing if it failed. A picture parameter set leans on its sequence's record, found by
 * id, for the profile, the chroma format and the scaling lists it inherits. CodedSize and CropRect
 * turn the raw fields into pixels.
 */
#include "decoders/h264/parameter_sets.h"

#include <algorithm>

#include "decoders/bitstream/zigzag.h"
#include "decoders/h264/h264_bit_reader.h"

namespace drevo::h264 {
namespace {

constexpr uint32_t kMostSpsId = 31;
// Bounds the lengths of the frame number and of the order count's low bits to 4 + 12 = 16 bits.
constexpr uint32_t kMostLog2Minus4 = 12;
// Holds the width to 1024 * 16 = 16384 pixels and the height to twice that, so CodedSize fits its
// 32-bit fields.
constexpr uint32_t kMostMacroblocksASide = 1024;
constexpr uint32_t kChroma444 = 3;

// Tables 7-3 and 7-4, for intra and for inter blocks.
constexpr std::array<uint8_t, 16> kDefaultSmall[] = {
    ToRasterOrder<16>({6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42}),
    ToRasterOrder<16>({10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34}),
};
constexpr std::array<uint8_t, 64> kDefaultLarge[] = {
    ToRasterOrder<64>({6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
                       25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
                       31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42}),
    ToRasterOrder<64>({9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
                       22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
                       27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35}),
};

// Each value is coded as its difference from the one before, starting from 8. A clear first bit
// gives `fallback`; a first value of 0, as from a difference of -8, asks for `standard`. A later 0
// ends the coding and repeats the last value: differences 2, 0, -10 give 10, 10, and then 10 to
// the end.
template <size_t kValues>
std::array<uint8_t, kValues> ParseScalingList(H264BitReader& bits, const std::array<uint8_t, kValues>& standard,
                                              const std::array<uint8_t, kValues>& fallback) {
  if (!bits.ReadBit()) return fallback;
  std::array<uint8_t, kValues> coded;
  uint8_t last = 8;
  uint8_t next = 8;
  for (size_t i = 0; i < kValues; ++i) {
    // Wraps modulo 256: a difference of -1 adds 255, and 8 + 255 = 263 comes to 7.
    if (next != 0) next = last + static_cast<uint8_t>(bits.ReadSE());
    if (i == 0 && next == 0) return standard;
    coded[i] = last = next != 0 ? next : last;
  }
  // The values are coded in zigzag order, but the records hold raster order.
  return ToRasterOrder(coded);
}

/// A list that is left out repeats the one before it of its kind; the first of a kind that of `sequence`, or without
/// one the default. With `largeLists` 0 the large ones stay as they are.
void ParseScalingMatrices(H264BitReader& bits, const ScalingLists* sequence, size_t largeLists, ScalingLists& lists) {
  for (size_t i = 0; i < lists.small.size(); ++i) {
    const auto& standard = kDefaultSmall[i / 3];
    lists.small[i] = ParseScalingList(bits, standard,
                                      i % 3      ? lists.small[i - 1]
                                      : sequence ? sequence->small[i]
                                                 : standard);
  }
  for (size_t i = 0; i < largeLists; ++i) {
    const auto& standard = kDefaultLarge[i % 2];
    // Large lists alternate between intra and inter, so the one before of the same kind lies two
    // back: list 2 repeats list 0, list 3 list 1.
    lists.large[i] = ParseScalingList(bits, standard,
                                      i >= 2     ? lists.large[i - 2]
                                      : sequence ? sequence->large[i]
                                                 : standard);
  }
}

// Only 4:4:4 codes chroma with 8x8 transforms, and so has lists for Cb and Cr besides the two for
// luma.
size_t CountLargeLists(const SpsRecord& sps) { return sps.chromaFormatIdc == kChroma444 ? 6 : 2; }

HrdParameters ParseHrdParams(H264BitReader& bits) {
  constexpr uint32_t kMostBuffers = 32;
  HrdParameters hrd = {};
  const uint32_t countMinus1 = bits.ReadUE();
  hrd.bitRateScale = bits.ReadBits(4);
  hrd.cpbSizeScale = bits.ReadBits(4);
  // Keeps the size between 1 and 32 whatever is coded: 31 gives 32 buffers, 32 or more gives one.
  // Comparing before adding 1 keeps the largest code from wrapping to 0.
  hrd.buffers.resize(countMinus1 < kMostBuffers ? countMinus1 + 1 : 1);
  // A braced list is evaluated from left to right, so the three reads keep the bitstream's order;
  // as arguments of a function they might not.
  for (HrdParameters::Buffer& buffer : hrd.buffers) buffer = {bits.ReadUE(), bits.ReadUE(), bits.ReadBit()};
  hrd.initialCpbRemovalDelayLengthMinus1 = bits.ReadBits(5);
  hrd.cpbRemovalDelayLengthMinus1 = bits.ReadBits(5);
  hrd.dpbOutputDelayLengthMinus1 = bits.ReadBits(5);
  hrd.timeOffsetLength = bits.ReadBits(5);
  return hrd;
}

void ParsePictureAppearance(H264BitReader& bits, VuiParameters& vui) {
  constexpr uint32_t kExtendedSar = 255;
  if (bits.ReadBit()) vui.aspectRatioIdc = bits.ReadBits(8);
  if (vui.aspectRatioIdc == kExtendedSar) {
    vui.sarWidth = bits.ReadBits(16);
    vui.sarHeight = bits.ReadBits(16);
  }
  if (bits.ReadBit()) vui.overscanAppropriate = bits.ReadBit();
  if (bits.ReadBit()) {
    vui.videoFormat = bits.ReadBits(3);
    vui.videoFullRange = bits.ReadBit();
    if (bits.ReadBit()) {
      vui.colourPrimaries = bits.ReadBits(8);
      vui.transferCharacteristics = bits.ReadBits(8);
      vui.matrixCoefficients = bits.ReadBits(8);
    }
  }
  if (bits.ReadBit()) vui.chromaSampleLocation = {bits.ReadUE(), bits.ReadUE()};
}

VuiParameters ParseVuiParams(H264BitReader& bits) {
  VuiParameters vui = {};
  ParsePictureAppearance(bits, vui);
  if (bits.ReadBit()) {
    vui.numUnitsInTick = bits.ReadBits(32);
    vui.timeScale = bits.ReadBits(32);
    vui.fixedFrameRate = bits.ReadBit();
  }
  // The NAL parameters come first, then the VCL ones. Both must be read to stay in step; where
  // both are there, the second replace the first.
  for (int layer = 0; layer < 2; ++layer) {
    if (bits.ReadBit()) vui.hrd = ParseHrdParams(bits);
  }
  if (vui.hrd) vui.lowDelayHrd = bits.ReadBit();
  vui.picStructPresent = bits.ReadBit();
  if (bits.ReadBit()) {
    vui.motionVectorsOverPicBoundaries = bits.ReadBit();
    vui.maxBytesPerPicDenom = bits.ReadUE();
    vui.maxBitsPerMbDenom = bits.ReadUE();
    vui.log2MaxMvLengthHorizontal = bits.ReadUE();
    vui.log2MaxMvLengthVertical = bits.ReadUE();
    vui.maxNumReorderFrames = bits.ReadUE();
    vui.maxDecFrameBuffering = bits.ReadUE();
  }
  return vui;
}

// The profiles whose sequence parameter sets carry the chroma format, bit depths and scaling
// lists. A wrong answer here would misread every field after the id.
bool StatesSampleFormat(uint32_t profile) {
  constexpr uint32_t kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 144};
  return std::ranges::count(kProfiles, profile) > 0;
}

bool HasPpsExtension(uint32_t profile) {
  constexpr uint32_t kBaseline = 66, kMain = 77, kExtended = 88;
  return profile != kBaseline && profile != kMain && profile != kExtended;
}

void ParseSampleFormat(H264BitReader& bits, SpsRecord& sps) {
  sps.chromaFormatIdc = bits.ReadUE(kChroma444);
  if (sps.chromaFormatIdc == kChroma444) sps.separateColourPlane = bits.ReadBit();
  sps.bitDepthLumaMinus8 = bits.ReadUE();
  sps.bitDepthChromaMinus8 = bits.ReadUE();
  sps.qpprimeYZeroTransformBypass = bits.ReadBit();
  sps.scalingMatrixPresent = bits.ReadBit();
  // The chroma format has to be known by now, as it sets the number of lists. Nothing precedes a
  // sequence's lists, so those left out fall back to the defaults.
  if (sps.scalingMatrixPresent) ParseScalingMatrices(bits, nullptr, CountLargeLists(sps), sps.scaling);
}

void ParseOrderCounting(H264BitReader& bits, SpsRecord& sps) {
  sps.picOrderCntType = bits.ReadUE(2);
  if (sps.picOrderCntType == 0) {
    sps.log2MaxPicOrderCntLsbMinus4 = bits.ReadUE(kMostLog2Minus4);
  } else if (sps.picOrderCntType == 1) {
    sps.deltaPicOrderAlwaysZero = bits.ReadBit();
    sps.offsetForNonRefPic = bits.ReadSE();
    sps.offsetForTopToBottomField = bits.ReadSE();
    // The bound also limits what a damaged count can allocate.
    sps.offsetForRefFrame.resize(bits.ReadUE(255));
    for (int32_t& offset : sps.offsetForRefFrame) offset = bits.ReadSE();
  }
}

void ParseGeometry(H264BitReader& bits, SpsRecord& sps) {
  sps.picWidthInMbsMinus1 = bits.ReadUE(kMostMacroblocksASide - 1);
  sps.picHeightInMapUnitsMinus1 = bits.ReadUE(kMostMacroblocksASide - 1);
  sps.frameMbsOnly = bits.ReadBit();
  if (!sps.frameMbsOnly) sps.mbAdaptiveFrameField = bits.ReadBit();
  sps.direct8x8Inference = bits.ReadBit();
  if (!bits.ReadBit()) return;
  // Kept in the bitstream's crop units, which CropRect turns into pixels.
  for (uint32_t* offset : {&sps.cropLeft, &sps.cropRight, &sps.cropTop, &sps.cropBottom}) *offset = bits.ReadUE();
}

/// No adapter takes the map of the groups from us, so it is only stepped over.
void ParseSliceGroups(H264BitReader& bits, PpsRecord& pps) {
  enum MapType { kInterleaved, kDispersed, kForeground, kBoxOut, kRaster, kWipe, kExplicit };
  pps.sliceGroupMapType = bits.ReadUE(kExplicit);
  switch (pps.sliceGroupMapType) {
    case kInterleaved:
      for (uint32_t group = 0; group <= pps.numSliceGroupsMinus1; ++group) bits.ReadUE();
      break;
    case kDispersed: break;
    case kForeground:
      // Two corners for each group but the last, which takes what the others leave.
      for (uint32_t corner = 0; corner < 2 * pps.numSliceGroupsMinus1; ++corner) bits.ReadUE();
      break;
    // One group number per map unit, each just wide enough for the highest: with 3 groups that is
    // 2, so 2 bits, and 99 units take 198 bits.
    case kExplicit: bits.SkipBits((size_t{bits.ReadUE()} + 1) * std::bit_width(pps.numSliceGroupsMinus1)); break;
    default: bits.SkipBits(1); pps.sliceGroupChangeRateMinus1 = bits.ReadUE();
  }
}

void ParsePpsExtension(H264BitReader& bits, const SpsRecord& sps, PpsRecord& pps) {
  pps.transform8x8Mode = bits.ReadBit();
  if (bits.ReadBit()) {
    // With `transform8x8Mode` off no large list is coded, and those copied from the sequence stay.
    ParseScalingMatrices(bits, sps.scalingMatrixPresent ? &sps.scaling : nullptr,
                         pps.transform8x8Mode ? CountLargeLists(sps) : 0, pps.scaling);
  }
  pps.secondChromaQpIndexOffset = bits.ReadSE();
}

// The pointer holds as long as its entry stays in the map, even as others are added.
template <class Record>
const Record* Find(const std::map<uint32_t, Record>& records, uint32_t id) {
  const auto found = records.find(id);
  return found != records.end() ? &found->second : nullptr;
}

}  // namespace

// 16 is the neutral weight, which stands where no scaling matrix is coded.
ScalingLists::ScalingLists() {
  constexpr uint8_t kFlat = 16;
  for (auto& list : small) list.fill(kFlat);
  for (auto& list : large) list.fill(kFlat);
}

// A map unit spans two macroblock rows unless all pictures are frames: 1088 rows are coded as 67
// with `frameMbsOnly`, as 33 without.
ImageSize SpsRecord::CodedSize() const {
  return {static_cast<int32_t>(16 * (picWidthInMbsMinus1 + 1)),
          static_cast<int32_t>(16 * (picHeightInMapUnitsMinus1 + 1) * (frameMbsOnly ? 1 : 2))};
}

// Offsets count whole chroma samples, and pairs of rows where fields may occur. In 4:2:0 with
// `frameMbsOnly`, a bottom offset of 4 takes 4 * 2 = 8 rows, so 1088 become 1080. The sums are in
// 64 bits because the offsets have no bound of their own.
ImageRect SpsRecord::CropRect() const {
  const ImageSize coded = CodedSize();
  const int64_t unitX = chromaFormatIdc == 1 || chromaFormatIdc == 2 ? 2 : 1;
  const int64_t unitY = (chromaFormatIdc == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
  const int64_t width = coded.width - unitX * cropLeft - unitX * cropRight;
  const int64_t height = coded.height - unitY * cropTop - unitY * cropBottom;
  // A crop that would leave nothing is ignored, and the whole coded picture shows.
  if (width < 1 || height < 1) return {0, 0, coded.width, coded.height};
  return {static_cast<int32_t>(unitX * cropLeft), static_cast<int32_t>(unitY * cropTop), static_cast<int32_t>(width),
          static_cast<int32_t>(height)};
}

const SpsRecord* ParameterSets::FindSps(uint32_t id) const { return Find(sequences, id); }
const PpsRecord* ParameterSets::FindPps(uint32_t id) const { return Find(pictures, id); }

std::optional<SpsRecord> ParseSeqParamSet(std::span<const uint8_t> payload) {
  H264BitReader bits(payload);
  SpsRecord sps = {};
  sps.profileIdc = bits.ReadBits(8);
  sps.constraintFlags = bits.ReadBits(8);
  sps.levelIdc = bits.ReadBits(8);
  sps.id = bits.ReadUE(kMostSpsId);
  if (StatesSampleFormat(sps.profileIdc)) ParseSampleFormat(bits, sps);
  sps.log2MaxFrameNumMinus4 = bits.ReadUE(kMostLog2Minus4);
  ParseOrderCounting(bits, sps);
  sps.maxNumRefFrames = bits.ReadUE(16);
  sps.gapsInFrameNumAllowed = bits.ReadBit();
  ParseGeometry(bits, sps);
  if (bits.ReadBit()) sps.vui = ParseVuiParams(bits);
  if (!bits.Ok()) return std::nullopt;
  return sps;
}

// The sequence parameter set must be in `sets` already: without it the extension is not read and
// the lists stay flat. Its lists are copied, so a later one of the same id does not reach this
// record.
std::optional<PpsRecord> ParsePicParamSet(const ParameterSets& sets, std::span<const uint8_t> payload) {
  H264BitReader bits(payload);
  PpsRecord pps = {};
  pps.id = bits.ReadUE(kMostPpsId);
  pps.spsId = bits.ReadUE(kMostSpsId);
  pps.entropyCodingMode = bits.ReadBit();
  pps.bottomFieldPicOrderInFramePresent = bits.ReadBit();
  pps.numSliceGroupsMinus1 = bits.ReadUE(7);
  if (pps.numSliceGroupsMinus1 > 0) ParseSliceGroups(bits, pps);
  for (uint32_t& count : pps.numRefIdxDefaultActiveMinus1) count = bits.ReadUE(kMostActiveReferences - 1);
  pps.weightedPred = bits.ReadBit();
  pps.weightedBipredIdc = bits.ReadBits(2);
  pps.picInitQpMinus26 = bits.ReadSE();
  pps.picInitQsMinus26 = bits.ReadSE();
  // Both chroma planes share the offset unless the extension brings another for the second.
  pps.secondChromaQpIndexOffset = pps.chromaQpIndexOffset = bits.ReadSE();
  pps.deblockingFilterControlPresent = bits.ReadBit();
  pps.constrainedIntraPred = bits.ReadBit();
  pps.redundantPicCntPresent = bits.ReadBit();

  if (const SpsRecord* sps = sets.FindSps(pps.spsId)) {
    pps.scaling = sps->scaling;
    // No flag announces the extension; only data left before the stop bit tells of it.
    if (HasPpsExtension(sps->profileIdc) && bits.HasMoreData()) ParsePpsExtension(bits, *sps, pps);
  }
  if (!bits.Ok()) return std::nullopt;
  return pps;
}

}  // namespace drevo::h264
