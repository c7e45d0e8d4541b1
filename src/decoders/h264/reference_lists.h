// The reference picture lists of a slice (H.264 clause 8.2.4).
#pragma once

#include "decoders/h264/reference_store.h"

namespace drevo::h264 {

using ReferenceList = std::vector<Reference>;

/// Each list that the slice has is as long as it says; the others are empty. `counts` are those of its own picture.
std::array<ReferenceList, 2> BuildReferenceLists(std::span<const ReferenceFrame> frames, const SpsRecord& sps,
                                                 const SliceHeaderRecord& slice, const FieldCounts& counts);

}  // namespace drevo::h264
