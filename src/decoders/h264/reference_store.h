// Which decoded pictures later ones may refer to: the marking process of H.264 (clause 8.2.5).
#pragma once

#include "decoders/h264/picture_order.h"

namespace drevo::h264 {

/// Stands for the surface of a frame that was lost or skipped, and only keeps its place among the references.
inline constexpr int kNoSurface = -1;

enum Term { kShortTerm, kLongTerm };

struct ReferenceFrame {
  int64_t serial = -1;  ///< Tells frames apart, and is the same for both fields of one.
  int surface = kNoSurface;
  uint32_t frameNum = 0;
  uint32_t longTermIndex = 0;
  uint8_t counted = kNoField;  ///< The fields that have an order count.
  FieldCounts counts = {};
  std::array<uint8_t, 2> marked = {};  ///< For each term, the fields that are references.
};

/// A frame or one of its fields; no frame stands for a picture that is missing.
struct Reference {
  const ReferenceFrame* frame = nullptr;
  Structure structure = kFrame;
  bool operator==(const Reference&) const = default;
};

/// How one picture numbers the references (clause 8.2.4.1).
class PictureNumbering {
 public:
  PictureNumbering(const SpsRecord& sps, const SliceHeaderRecord& slice)
      : frameNum_(slice.frameNum), maxFrameNum_(sps.MaxFrameNum()), structure_(slice.structure) {}

  int64_t CurrentNumber() const { return structure_ == kFrame ? frameNum_ : 2 * frameNum_ + 1; }
  int64_t MaxNumber() const { return structure_ == kFrame ? maxFrameNum_ : 2 * maxFrameNum_; }
  /// The frame's long-term index, or its number counted so that it is not above the current one.
  int64_t NumberOf(const ReferenceFrame& frame, Term term) const;
  /// The frame or field with this picture number.
  Reference Find(std::span<const ReferenceFrame> frames, Term term, int64_t number) const;

 private:
  int64_t frameNum_;
  int64_t maxFrameNum_;
  Structure structure_;
};

/// At most 16 frames, whatever the stream says. Commands that name a missing picture do nothing.
class ReferenceStore {
 public:
  /// Before a frame or a first field is decoded: an IDR picture empties the store, and frames that the numbers show to
  /// be missing get their places.
  void Prepare(const SpsRecord& sps, const SliceHeaderRecord& slice);
  /// After any picture is decoded.
  void Mark(const SpsRecord& sps, const SliceHeaderRecord& slice, int64_t serial, int surface,
            const FieldCounts& counts);

  /// In decoding order. Valid until the next change.
  std::span<const ReferenceFrame> Frames() const { return frames_; }
  bool Holds(int surface) const;

 private:
  /// Says whether it has marked `current`.
  bool Apply(const MarkingOperation& operation, const PictureNumbering& numbering, Structure structure,
             ReferenceFrame& current);
  void MakeLongTerm(ReferenceFrame& frame, Structure fields, uint32_t index);
  void SlideWindow(const SpsRecord& sps);

  std::vector<ReferenceFrame> frames_;
  std::optional<uint32_t> previousFrameNum_;  ///< Of the last reference picture.
};

}  // namespace drevo::h264
