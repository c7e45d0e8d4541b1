// Whether the essence is wrapped by the frame or by the clip. The label of the essence container says which, but some
// writers wrap by the clip under a label that says by the frame, so what the file holds has the last word.
#pragma once

#include <optional>

#include "mxf/klv/ul.h"

namespace drevo::mxf {

/// What the start of the essence container shows, in the units of its index: bytes from its start.
struct EssenceLayout {
  /// Of the essence element that the container begins with; nothing when it begins with another KLV.
  std::optional<int64_t> firstValueLength;
  /// Where the index places the end of the second edit unit, or its start when it gives no size for it; nothing for
  /// an index that places no second unit.
  std::optional<int64_t> secondUnitEnd;
  /// Whether a key begins where the index places the second edit unit, as one does in essence wrapped by the frame.
  bool secondUnitStartsWithKey = false;
};

/// By the clip when the label of the only essence container says so, or, for the kinds of essence that are read by
/// the clip, when the first element's value holds the second edit unit whole and no key begins that unit: by the frame
/// it would lie behind the element, whichever way its offsets are counted, and begin with a key, as it still does
/// where the first element's length was damaged.
bool IsWrappedByClip(const UL& label, const EssenceLayout& layout);

}  // namespace drevo::mxf
