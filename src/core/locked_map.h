// An ordered map behind its own reader-writer lock.
#pragma once

#include <map>

#include "core/locks.h"

namespace drevo {

/// Its owner reads `items` under a read hold, and changes them or moves `cursor` under a write hold.
template <class Key, class Value>
struct CRWLockedMap : CRWSynchroLiteRW {
  std::map<Key, Value> items;
  typename std::map<Key, Value>::const_iterator cursor = items.end();  ///< Where reading goes on.

  void Clear() {
    const WriteGuard guard(*this);
    items.clear();
    cursor = items.end();
  }
};

}  // namespace drevo
