/*
 * Drops a reference and deletes the object with the last one.
 */
#include "core/auto_obj_base.h"

namespace drevo {

uint32_t AutoObjBase::Release() const {
  // Acquire and release ordering lets the deleting thread see the other holders' writes.
  const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

}  // namespace drevo
