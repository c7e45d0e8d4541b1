// Finding the files that belong to another one. Cards are written by systems that ignore the case of names.
#pragma once

#include <string>
#include <string_view>

namespace drevo::mxf {

struct PathParts {
  explicit PathParts(std::u16string_view path);

  std::u16string folder;  ///< Empty, or with its last '/'.
  std::u16string base;
  std::u16string extension;  ///< With its dot.
};

/// `folder` followed by `relative`, each name of which is spelt as on the disk when only its case differs.
std::u16string ResolveIgnoringCase(std::u16string_view folder, std::u16string_view relative);

}  // namespace drevo::mxf
