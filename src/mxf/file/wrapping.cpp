/*
 * Lets a label that says by the clip decide, and otherwise asks whether the second edit unit ends
 * inside the first element's value, as 2000 does in 5000.
 */
#include "mxf/file/wrapping.h"

#include "mxf/metadata/essence_label.h"

namespace drevo::mxf {

bool IsWrappedByClip(const UL& label, const EssenceLayout& layout) {
  if (IsClipWrappedEssence(label)) return true;
  const bool holdsSecondUnit = layout.firstValueLength && layout.secondUnitEnd && *layout.secondUnitEnd > 0 &&
                               *layout.secondUnitEnd <= *layout.firstValueLength;
  return holdsSecondUnit && !layout.secondUnitStartsWithKey && IsReadByClip(ClassifyEssenceContainer(label));
}

}  // namespace drevo::mxf
