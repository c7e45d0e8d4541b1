// Makes and reads frames as a host does.
#pragma once

#include <gtest/gtest.h>

#include "core/platform_service.h"
#include "drevo/com_ptr.h"
#include "host/host.h"
#include "media/format/format_descriptor.h"
#include "support/frame_probe.h"

namespace drevo::test {

using Frame = ComPtr<IPlatformFrame>;

// Registers the classes on each call, before the factory is fetched, so a test needs no set-up of
// its own.
inline IPlatformService& Service() {
  RegisterHostClasses();
  return *GetPlatformFactory();
}

// The row length follows from the layout and width. The sign of the height is kept, as it tells
// which row comes first.
inline VideoFormatDesc Picture(uint32_t fourcc, int32_t width, int32_t height, int32_t scan = kScanProgressive) {
  return {.fourcc = fourcc, .width = width, .height = height, .rowBytes = GetRowBytes(fourcc, width), .scan = scan};
}

/// Black without `pixels`.
inline Frame PictureFrame(const VideoFormatDesc& video, const Bytes& pixels = {}) {
  const FormatDescriptor format{.video = video};
  Frame frame;
  // A failure is recorded but does not end the test; the frame is then returned as it stands.
  EXPECT_EQ(Service().CreateFrameFromFormat(&format, pixels.empty() ? nullptr : pixels.data(), 0, nullptr, frame.Put(),
                                            nullptr),
            S_OK);
  return frame;
}

template <class Sample>
Frame AudioFrame(const AudioFormatDesc& audio, const std::vector<Sample>& samples) {
  Frame frame;
  // Zero bytes of picture leave a frame that holds only sound.
  Service().CreateFrame(0, frame.Put());
  frame->SetAudio(&audio, samples.size() * sizeof(Sample), reinterpret_cast<const uint8_t*>(samples.data()));
  return frame;
}

template <class Sample = int16_t>
std::vector<Sample> SamplesOf(const Frame& frame) {
  const FrameInfo info = InfoOf(*frame);
  const auto* first = reinterpret_cast<const Sample*>(info.audio);
  // The size is in bytes, so 8 bytes give four 16-bit samples; a part of a sample at the end is
  // dropped.
  return {first, first + info.audioBytes / sizeof(Sample)};
}

}  // namespace drevo::test
