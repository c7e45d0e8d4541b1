/*
 * Carries the scan and the aspect read from a frame's packs into an `AVFrame`.
 */
#include "decoders/dv/picture_description.h"

#include "decoders/dv/frame_analysis.h"
#include "media/ffmpeg/time_base.h"

namespace drevo {

void DescribeFromDvPacks(AVFrame& picture, std::span<const uint8_t> frame, DvReading reading) {
  if (frame.size() < kSmallestDVFrameBytes) return;
  const bool own = reading == DvReading::kOwnDecoder;
  const uint8_t scan = own && GetDVFrameProfile(frame) == DVProfile::kHd720 ? 0 : GetDVScanFlags(frame);
  picture.interlaced_frame = IsDVInterlaced(scan);
  picture.top_field_first = IsDVTopFieldFirst(scan);
  const Aspect aspect = own ? GetDVDisplayAspect(frame) : DVAspectFromPacks(frame);
  // Needs the picture's size set beforehand. At 720x576, 4:3 gives 2304:2160, which is 16:15.
  picture.sample_aspect_ratio = ReduceRatio(int64_t{aspect.x} * picture.height, int64_t{aspect.y} * picture.width);
}

}  // namespace drevo
