// Describes a parsed H.264 picture in the adapter's records.
#pragma once

#include "decoders/dxva/decoder_core.h"
#include "decoders/h264/picture_parser.h"
#include "decoders/h264/reference_store.h"

namespace drevo {

struct H264Submission {
  const h264::CodedPicture& picture;
  int surface;
  h264::FieldCounts counts;
  std::span<const h264::ReferenceFrame> references;
  uint32_t feedbackNumber;  ///< Counts the pictures submitted, from 1.
};

/// Replaces the contents of `buffers`.
void FillH264Buffers(const H264Submission& submission, SliceFormat format, PictureBuffers& buffers);

}  // namespace drevo
