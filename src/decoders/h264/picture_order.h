// The picture order count of H.264 (clause 8.2.1).
#pragma once

#include "decoders/h264/output_queue.h"
#include "decoders/h264/slice_header.h"

namespace drevo::h264 {

/// Of the top and the bottom field; 0 for a field that is not there.
using FieldCounts = std::array<int32_t, 2>;

/// The lower count of the fields named.
int32_t CountOf(const FieldCounts& counts, Structure fields);

struct PictureOrder {
  FieldCounts counts;       ///< While the picture is decoded.
  FieldCounts countsAfter;  ///< From then on: they differ when the picture resets the counts.
  OrderKey key;
};

/// Follows a stream from any picture on. Counts of type 0 start at 65536.
class PictureOrderCounter {
 public:
  /// Once for each picture, in decoding order.
  PictureOrder Next(const SpsRecord& sps, const SliceHeaderRecord& slice);

 private:
  // Unsigned, so that whatever a damaged stream adds up only wraps round.
  using Counts = std::array<uint32_t, 2>;
  static constexpr uint32_t kFirstMsb = 65536;

  Counts CountFromLsb(const SpsRecord& sps, const SliceHeaderRecord& slice);
  Counts CountFromFrameNum(const SpsRecord& sps, const SliceHeaderRecord& slice);

  uint32_t previousMsb_ = kFirstMsb;
  std::optional<uint32_t> previousLsb_;
  uint32_t frameNumOffset_ = 0;
  uint32_t previousFrameNum_ = 0;
  int64_t period_ = 0;
};

}  // namespace drevo::h264
