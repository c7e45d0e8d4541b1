// A frame as it reached the host, pulled or pushed.
#pragma once

#include <vector>

#include "drevo/com_ptr.h"
#include "support/frame_probe.h"

namespace drevo::test {

/// Without a frame, everything about it is empty, so that an expectation fails where a pointer would crash.
struct Delivery {
  HRESULT result = S_OK;
  ComPtr<IPlatformFrame> frame;

  /// The painted number, or kNoFrameNumber.
  int Number() const { return PaintedNumber(frame.Get()); }
  FrameInfo Info() const { return frame ? InfoOf(*frame) : FrameInfo(); }
  FrameTimeRecord Record() const { return Info().time; }
  Bytes Picture() const { return frame ? PictureOf(*frame) : Bytes(); }
  Bytes Audio() const { return frame ? AudioOf(*frame) : Bytes(); }
};

std::vector<int> NumbersOf(const std::vector<Delivery>& frames);
Bytes JoinedPictures(const std::vector<Delivery>& frames);
Bytes JoinedAudio(const std::vector<Delivery>& frames);

/// `count` numbers from `first` on, `step` apart.
std::vector<int> Range(int first, int count, int step = 1);

}  // namespace drevo::test
