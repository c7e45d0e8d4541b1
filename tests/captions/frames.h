// Blank frames for captions to go onto.
#pragma once

#include "core/platform_service.h"
#include "drevo/com_ptr.h"
#include "host/host.h"
#include "support/caption_samples.h"

namespace drevo::test {

inline constexpr Time kFrameTime = kSecond / 25;

/// Black, at 25 frames a second.
inline ComPtr<IPlatformFrame> FrameAt(int index, uint32_t flags = 0) {
  RegisterHostClasses();
  // The height is negative, so the first 128 bytes (32 pixels of 4 bytes) are the top row, and a
  // test finds row 36 at byte 36 * 128.
  const FormatDescriptor format = {
      .video = {.fourcc = kFourccRGB32, .width = 32, .height = -40, .rowBytes = 128, .rate = 25}};
  ComPtr<IPlatformFrame> frame;
  GetPlatformFactory()->CreateFrameFromFormat(&format, nullptr, 0, nullptr, frame.Put(), u"");
  // A frame stops at the very stamp where the next one starts, so consecutive indexes leave
  // neither gap nor overlap.
  const FrameTimeRecord time = {.start = index * kFrameTime, .stop = (index + 1) * kFrameTime, .flags = flags};
  frame->SetTime(&time);
  return frame;
}

inline std::string HexOf(const ComPtr<IPlatformFrame>& frame, const char16_t* name = u"C608") {
  return ToHex(NamedDataOf(*frame, name));
}

// Bstr owns the text, so it is copied out before the return frees it.
inline std::u16string NamedTextOf(const ComPtr<IPlatformFrame>& frame, const char16_t* name) {
  Bstr text;
  frame->GetNamedText(name, text.Put());
  return std::u16string(text.View());
}

}  // namespace drevo::test
