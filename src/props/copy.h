// Copying between nodes. Values travel as text. A node must not be copied into one of its own descendants.
#pragma once

#include <optional>

#include "drevo/node.h"
#include "props/xml_node.h"

namespace drevo {

/// Which attributes a merge copies. Their names are compared exactly, those of children without regard to case.
struct MergeFilter {
  /// Always copied. Without an `exclude` list, nothing else is.
  std::optional<NameList> include;
  /// Not copied, unless included.
  std::optional<NameList> exclude;
  /// The children that are merged too, on every level; an empty list means all of them.
  std::optional<NameList> children;
};

/// Copies attributes into `target` and answers how many passed the filter; -1 when a node is null or both are the same.
int MergeAttributes(const XMLNodePtr& source, const XMLNodePtr& target, MergeMode mode, const MergeFilter& filter = {});

struct CopyOptions {
  bool withName = false;                 ///< The target takes the source's name.
  MergeMode mode = MergeMode::kReplace;  ///< For the target's attributes; its children are always replaced.
  NameList excludeChildren;              ///< Left out on every level; compared exactly.
};

/// Copies everything in and below `source` into `target` and answers the number of elements below it that were copied;
/// -1 when a node is null, both are the same or the source is a run of text.
int CopyTo(const XMLNodePtr& source, const XMLNodePtr& target, const CopyOptions& options = {});

/// A copy of the whole tree below `source`, with its name and without a parent.
XMLNodePtr CloneNode(const XMLNodePtr& source);

}  // namespace drevo
