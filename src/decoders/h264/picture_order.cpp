/*
 * Works out a picture's field counts, either from the coded low bits (type 0) or from the frame
 * number (types 1 and 2). Next clears the running state at an IDR picture, computes the counts,
 * then rebases them if the picture resets the counts. Both helpers advance shared state, so
 * skipping, repeating or reordering pictures skews later results. The order key pairs the count
 * with period_, which steps up wherever counting starts over.
 */
#include "decoders/h264/picture_order.h"

#include <algorithm>
#include <numeric>

namespace drevo::h264 {
namespace {

/// Type 1: what the sequence's cycle of offsets has added up to after this many reference frames.
uint32_t ExpectedCount(const SpsRecord& sps, uint32_t frames, bool isReference) {
  // With the cycle {2, 4} and 5 frames, two full cycles give 12 and one further offset gives 14.
  // The 0u seed keeps the sum unsigned.
  const std::vector<int32_t>& cycle = sps.offsetForRefFrame;
  const auto sum = [&](size_t count) { return std::accumulate(cycle.begin(), cycle.begin() + count, 0u); };
  if (!isReference && frames > 0) --frames;
  const uint32_t expected = cycle.empty() ? 0 : frames / cycle.size() * sum(cycle.size()) + sum(frames % cycle.size());
  return expected + (isReference ? 0 : sps.offsetForNonRefPic);
}

FieldCounts CountsOfFields(const std::array<uint32_t, 2>& counts, Structure fields, uint32_t origin) {
  return {static_cast<int32_t>(fields & kTopField ? counts[0] - origin : 0),
          static_cast<int32_t>(fields & kBottomField ? counts[1] - origin : 0)};
}

}  // namespace

int32_t CountOf(const FieldCounts& counts, Structure fields) {
  return fields == kFrame ? std::min(counts[0], counts[1]) : counts[fields == kBottomField];
}

PictureOrder PictureOrderCounter::Next(const SpsRecord& sps, const SliceHeaderRecord& slice) {
  if (slice.idr) {
    previousMsb_ = kFirstMsb;
    previousLsb_ = frameNumOffset_ = previousFrameNum_ = 0;
    ++period_;
  }
  const Counts counts = sps.picOrderCntType == 0 ? CountFromLsb(sps, slice) : CountFromFrameNum(sps, slice);

  PictureOrder order;
  order.counts = order.countsAfter = CountsOfFields(counts, slice.structure, 0);
  if (slice.ResetsCounts()) {
    // The lower count becomes the origin: a frame with counts 20 and 21 leaves with 0 and 1.
    order.countsAfter = CountsOfFields(counts, slice.structure, CountOf(order.counts, slice.structure));
    previousMsb_ = frameNumOffset_ = previousFrameNum_ = 0;
    // A lone bottom field has 0 here, so the next picture measures its step from 0.
    previousLsb_ = order.countsAfter[0];
    ++period_;
  }
  order.key = {period_, CountOf(order.countsAfter, slice.structure)};
  return order;
}

PictureOrderCounter::Counts PictureOrderCounter::CountFromLsb(const SpsRecord& sps, const SliceHeaderRecord& slice) {
  const int64_t range = int64_t{1} << (sps.log2MaxPicOrderCntLsbMinus4 + 4);
  // With no earlier low bits the step is 0, so a stream joined midway keeps the first high part.
  const int64_t step = int64_t{slice.picOrderCntLsb} - previousLsb_.value_or(slice.picOrderCntLsb);
  uint32_t msb = previousMsb_;
  // The low bits wrap. With a range of 16, going from 14 to 2 is a step of -12, so the high part
  // rises by 16; going from 2 to 14 lowers it.
  if (step <= -range / 2) msb += range;
  if (step > range / 2) msb -= range;
  // Other pictures leave the state alone, so the next step is still measured from the last
  // reference picture.
  if (slice.IsReference()) {
    previousMsb_ = msb;
    previousLsb_ = slice.picOrderCntLsb;
  }
  const uint32_t count = msb + slice.picOrderCntLsb;
  return {count, count + slice.deltaPicOrderCntBottom};
}

PictureOrderCounter::Counts PictureOrderCounter::CountFromFrameNum(const SpsRecord& sps,
                                                                   const SliceHeaderRecord& slice) {
  // A falling frame number means it wrapped: after 15, a 0 with MaxFrameNum 16 counts as frame 16.
  // An equal number adds nothing.
  if (slice.frameNum < previousFrameNum_) frameNumOffset_ += sps.MaxFrameNum();
  previousFrameNum_ = slice.frameNum;
  const uint32_t frames = frameNumOffset_ + slice.frameNum;

  if (sps.picOrderCntType == 2) {
    // A picture that is no reference sits just below the even count of its frame number: 5 gives
    // 9, not 10.
    const uint32_t count = 2 * frames - (slice.IsReference() ? 0 : 1);
    return {count, count};
  }
  const uint32_t top = ExpectedCount(sps, frames, slice.IsReference()) + slice.deltaPicOrderCnt[0];
  return {top, top + sps.offsetForTopToBottomField + slice.deltaPicOrderCnt[1]};
}

}  // namespace drevo::h264
