// The sequence parameter set of H.264.
#pragma once

#include <optional>

#include "mxf/klv/ul.h"

namespace drevo::mxf {

struct H264PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

/// The size after cropping. `unit` starts with its header byte and is as it stands in the stream. Nothing unless all
/// of it, down to the trailing bits, is a valid sequence parameter set.
std::optional<H264PictureSize> ParseH264Parameters(ByteView unit);

}  // namespace drevo::mxf
