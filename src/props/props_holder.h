// The property tree of one COM object.
#pragma once

#include <string_view>

#include "core/guarded_ptr.h"
#include "core/locks.h"
#include "props/props.h"

namespace drevo {

/// Holds a root that is never null. Objects that share a root keep a lock each, so between them only the locks of the
/// nodes count.
class PropsHolder {
 public:
  /// The node at `path`, created when it is missing; the root for the empty path.
  XMLNodePtr GetNode(std::u16string_view path = {}) const { return GetOrCreateNode(root_.Get(), path); }

  /// Shares `root` from now on, unless it is null, and answers the root as it then is.
  XMLNodePtr SetPropsRoot(XMLNodePtr root) {
    if (root) root_.Assign(std::move(root));
    return root_.Get();
  }

  /// For work on the tree that takes several steps and must not mix with other such work of this object.
  CRWSynchroLiteRW& PropsLock() const { return lock_; }

 private:
  mutable CRWSynchroLiteRW lock_;
  CSRWComPtr<XMLNodeImpl> root_{CreateNode(u"m-props")};
};

}  // namespace drevo
