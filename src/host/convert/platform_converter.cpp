/*
 * Converts a frame by reading it into a FrameContents value, then passing that through the picture
 * converter and the sound converter inside the callback given to MakeFrame. The first failure
 * skips the remaining steps and becomes the callback's result. Both converters keep state from
 * call to call, which the mutex guards.
 */
#include "host/convert/platform_converter.h"

#include "host/frame/frame_import.h"
#include "host/frame/platform_frame.h"
#include "media/picture/scaling_quality.h"
#include "platform/text/case.h"
#include "platform/text/number.h"
#include "props/attribute_text.h"

namespace drevo {
namespace {

int ScalerFilterOf(int32_t quality) {
  switch (MapScalingQuality(quality, /*strict=*/true)) {
    case kFilterNearest: return SWS_POINT;
    case kFilterLinear: return SWS_BILINEAR;
    case kFilterSuperSampling: return SWS_AREA;
    case kFilterLanczos: return SWS_LANCZOS;
    default: return SWS_BICUBIC;
  }
}

/// Cubic, unless "scaling_quality" is a number.
int ChooseScalerFilter(std::u16string_view options) {
  int32_t quality = kFilterCubic;
  while (const std::optional<AttributePair> option = TakeAttributePair(options)) {
    if (!EqualsNoCase(option->name, u"scaling_quality")) continue;
    // A value without a number leaves the choice as it was, and of several numbers the last one
    // wins.
    if (const Scanned<int32_t> number = ScanInt32(option->value); number.length > 0) quality = number.value;
  }
  return ScalerFilterOf(quality);
}

}  // namespace

HRESULT PlatformConverter::Convert(const char16_t*, IPlatformFrame* frame, const FormatDescriptor* request,
                                   IPlatformFrame** converted, int32_t* remaining, const char16_t* options) {
  // Set before anything can fail, so the caller finds 0 after an error too.
  if (remaining) *remaining = 0;
  return MakeFrame(converted, [&](FrameContents& contents) {
    HRESULT result = request ? ReadFrameContents(frame, contents) : E_POINTER;
    // Held across both conversions, while the frame is read before it is taken.
    const std::scoped_lock lock(mutex_);
    if (Succeeded(result)) result = picture_.Convert(contents, request->video, ChooseScalerFilter(ViewOf(options)));
    if (Succeeded(result)) result = sound_.Convert(contents, request->audio);
    return result;
  });
}

}  // namespace drevo
