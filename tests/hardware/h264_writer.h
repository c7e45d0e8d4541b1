// Writes H.264 streams that no encoder at hand makes. The headers are real; the slice data are not.
#pragma once

#include "decoders/h264/slice_header.h"
#include "support/scratch.h"

namespace drevo::test {

struct WrittenPicture {
  char kind;  ///< 'I', 'P' or 'B', in lower case unless it is a reference; 'D' for an IDR picture.
  h264::Structure structure;
  uint32_t frameNum;
  uint32_t order;                       ///< Twice the place in display order; only order type 0 uses it.
  uint32_t activeReferences = 1;        ///< In each list.
  std::vector<uint32_t> modifications;  ///< The codes for list 0, without the one that ends them.
  std::vector<uint32_t> marking;        ///< The same for the memory management operations.
  uint32_t firstMb = 0;                 ///< Of its one slice.
};

/// 64 x 64, with start codes. Frame numbers wrap at 16 and order counts at 32; B slices have weights.
Bytes WriteH264(const std::vector<WrittenPicture>& pictures, uint32_t orderType = 0, uint32_t references = 4);

}  // namespace drevo::test
