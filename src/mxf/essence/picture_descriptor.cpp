/*
 * Fills in the picture size and aspect ratio that a track's descriptor states. DescribeJpeg2000
 * starts from the same reading and then turns the stored size into that of the whole visible
 * frame.
 */
#include "mxf/essence/describe.h"

namespace drevo::mxf {
namespace {

/// Some writers round the stored size up to whole macroblocks, even for a coding that has none.
uint32_t WithoutRounding(uint32_t stored, std::optional<uint32_t> sampled) {
  constexpr uint32_t kMacroblockSize = 16;
  // A stored 1088 with a sampled 1080 differs by 8 and gives 1080; a sampled 1072 differs by 16,
  // so 1088 stays. Comparing first keeps the unsigned subtraction from wrapping.
  return sampled && *sampled <= stored && stored - *sampled < kMacroblockSize ? *sampled : stored;
}

}  // namespace

HRESULT ReadPictureDescriptor(const TrackRecord& track, EssenceFormat& format) {
  constexpr uint32_t kLongestSide = 1 << 16;
  const std::optional<uint32_t> width = track.descriptor->GetNumber<uint32_t>(kTagStoredWidth);
  const std::optional<uint32_t> height = track.descriptor->GetNumber<uint32_t>(kTagStoredHeight);
  const std::optional<Rational> aspect = track.descriptor->GetRational(kTagAspectRatio);
  // A missing property gives S_FALSE and an oversized picture E_FAIL; either way `format` is still
  // untouched.
  if (!width || !height || !aspect) return S_FALSE;
  if (std::max(*width, *height) > kLongestSide) return E_FAIL;
  format.width = *width;
  format.height = *height;
  format.displayAspect = *aspect;
  return S_OK;
}

HRESULT DescribeJpeg2000(const IDataSource& source, EssenceFormat& format) {
  constexpr uint8_t kFullFrame = 0;
  constexpr uint8_t kMixedFields = 3;
  const CMetadataObject& descriptor = *source.GetTrack().descriptor;
  const std::optional<uint8_t> layout = descriptor.GetNumber<uint8_t>(kTagFrameLayout);
  if (!layout) return S_FALSE;
  if (const HRESULT result = ReadPictureDescriptor(source.GetTrack(), format); result != S_OK) return result;
  // This comes before the doubling, while both heights count the same lines: stored 544 and
  // sampled 540 give 540, then 1080.
  format.width = WithoutRounding(format.width, descriptor.GetNumber<uint32_t>(kTagSampledWidth));
  format.height = WithoutRounding(format.height, descriptor.GetNumber<uint32_t>(kTagSampledHeight));
  // The other layouts store the height of a field.
  if (*layout != kFullFrame && *layout != kMixedFields) format.height *= 2;
  format.codec = AV_CODEC_ID_JPEG2000;
  return S_OK;
}

}  // namespace drevo::mxf
