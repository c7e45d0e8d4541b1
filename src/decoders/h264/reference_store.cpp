/*
 * Keeps the frames that later pictures may refer to, in decoding order, and changes their marks as
 * the stream commands. Prepare fills gaps in the frame numbers before a frame or first field is
 * decoded. After a picture, Mark adds it or joins a second field to its frame, applies the
 * commands, drops unmarked frames and slides the window. The commands name pictures by number,
 * which PictureNumbering resolves as seen from the current picture. Marks are masks of fields, so
 * one field of a frame can go while the other stays.
 */
#include "decoders/h264/reference_store.h"

#include <algorithm>

namespace drevo::h264 {

int64_t PictureNumbering::NumberOf(const ReferenceFrame& frame, Term term) const {
  if (term == kLongTerm) return frame.longTermIndex;
  // A number above the current one dates from before the wrap: with a maximum of 16 and a current
  // number of 2, frame 14 counts as -2.
  return frame.frameNum > frameNum_ ? frame.frameNum - maxFrameNum_ : frame.frameNum;
}

Reference PictureNumbering::Find(std::span<const ReferenceFrame> frames, Term term, int64_t number) const {
  Structure wanted = structure_;
  if (structure_ != kFrame) {
    // Fields of the current parity have the odd numbers.
    if (number % 2 == 0) wanted = static_cast<Structure>(structure_ ^ kFrame);
    // The shift rounds down, so the odd field number -3 gives frame -2, where a division would
    // give -1.
    number >>= 1;
  }
  for (const ReferenceFrame& frame : frames) {
    // For a whole frame, both fields must carry the mark.
    if ((frame.marked[term] & wanted) == wanted && NumberOf(frame, term) == number) return {&frame, wanted};
  }
  return {};
}

void ReferenceStore::Prepare(const SpsRecord& sps, const SliceHeaderRecord& slice) {
  if (slice.idr) *this = {};
  // Equal numbers must leave here, since the masked difference below would turn them into
  // MaxFrameNum - 1 missing frames.
  if (!previousFrameNum_ || slice.frameNum == *previousFrameNum_) return;

  const uint32_t mask = sps.MaxFrameNum() - 1;
  // With MaxFrameNum 16, previous 14 and current 2, this is -13 & 15 = 3, and the loop adds 15, 0
  // and 1. A longer gap is cut to the window's size and keeps its latest numbers.
  const uint32_t missing = (slice.frameNum - *previousFrameNum_ - 1) & mask;
  for (uint32_t back = std::min(missing, std::max(sps.maxNumRefFrames, 1u)); back > 0; --back) {
    previousFrameNum_ = (slice.frameNum - back) & mask;
    frames_.push_back({.frameNum = *previousFrameNum_, .marked = {kFrame, kNoField}});
    SlideWindow(sps);
  }
}

void ReferenceStore::Mark(const SpsRecord& sps, const SliceHeaderRecord& slice, int64_t serial, int surface,
                          const FieldCounts& counts) {
  if (!slice.IsReference()) return;
  // A second field finds the frame of its first field at the back, by the serial they share.
  if (frames_.empty() || frames_.back().serial != serial) {
    frames_.push_back({.serial = serial, .surface = surface, .frameNum = slice.frameNum});
  }
  ReferenceFrame& current = frames_.back();
  current.counted |= slice.structure;
  if (slice.structure & kTopField) current.counts[0] = counts[0];
  if (slice.structure & kBottomField) current.counts[1] = counts[1];

  bool isLongTerm = slice.longTermReference;
  if (isLongTerm) MakeLongTerm(current, slice.structure, 0);
  for (const MarkingOperation& operation : slice.marking) {
    isLongTerm |= Apply(operation, {sps, slice}, slice.structure, current);
  }
  if (!isLongTerm) current.marked[kShortTerm] |= slice.structure;
  previousFrameNum_ = current.frameNum;

  // Erasing waits until here because `current` refers into the vector and may dangle afterwards.
  std::erase_if(frames_,
                [](const ReferenceFrame& frame) { return !frame.marked[kShortTerm] && !frame.marked[kLongTerm]; });
  SlideWindow(sps);
}

bool ReferenceStore::Apply(const MarkingOperation& operation, const PictureNumbering& numbering, Structure structure,
                           ReferenceFrame& current) {
  using enum MarkingOperation::Kind;
  switch (operation.kind) {
    case kDropShortTerm:
    case kDropLongTerm:
    case kMakeLongTerm: {
      const Term term = operation.kind == kDropLongTerm ? kLongTerm : kShortTerm;
      // A short-term operand is a distance less one: in frame 5, 0 names frame 4. In a field of
      // frame 5, whose number is 11, 0 names 10, the opposite field of the same frame.
      const int64_t number = term == kLongTerm ? operation.picture : numbering.CurrentNumber() - operation.picture - 1;
      const Reference named = numbering.Find(frames_, term, number);
      if (!named.frame) break;
      ReferenceFrame& frame = frames_[named.frame - frames_.data()];
      frame.marked[term] &= ~named.structure;
      if (operation.kind == kMakeLongTerm) MakeLongTerm(frame, named.structure, operation.index);
      break;
    }
    case kLimitLongTerm:
      for (ReferenceFrame& frame : frames_) {
        // The operand is the highest index plus one: 2 keeps indices 0 and 1, and 0 drops every
        // long-term mark.
        if (frame.longTermIndex >= operation.index) frame.marked[kLongTerm] = kNoField;
      }
      break;
    case kDropAll:
      for (ReferenceFrame& frame : frames_) frame.marked = {};
      // Mark takes the next `previousFrameNum_` from here, so later gaps are counted from 0.
      current.frameNum = 0;
      break;
    case kCurrentIsLongTerm: MakeLongTerm(current, structure, operation.index); return true;
    case kEnd: break;
  }
  return false;
}

void ReferenceStore::MakeLongTerm(ReferenceFrame& frame, Structure fields, uint32_t index) {
  for (ReferenceFrame& other : frames_) {
    // An index belongs to one frame. The frame itself is passed over, so that its two fields can
    // share the index.
    if (&other != &frame && other.longTermIndex == index) other.marked[kLongTerm] = kNoField;
  }
  frame.marked[kLongTerm] |= fields;
  frame.longTermIndex = index;
}

/// The oldest short-term frame makes room for the newest frame. Only a damaged stream has none.
void ReferenceStore::SlideWindow(const SpsRecord& sps) {
  while (frames_.size() > std::max(sps.maxNumRefFrames, 1u)) {
    const auto newest = frames_.end() - 1;
    // The search leaves out the newest frame, whose second field may still come. If all older ones
    // are long-term, the first of them goes.
    const auto oldest = std::find_if(frames_.begin(), newest, [](auto& frame) { return !frame.marked[kLongTerm]; });
    frames_.erase(oldest != newest ? oldest : frames_.begin());
  }
}

bool ReferenceStore::Holds(int surface) const {
  return std::ranges::count(frames_, surface, &ReferenceFrame::surface) > 0;
}

}  // namespace drevo::h264
