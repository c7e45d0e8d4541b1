/*
 * Splits a path into its parts, and follows a relative path name by name, listing a folder only
 * where the exact spelling is missing.
 */
#include "mxf/clips/sibling_path.h"

#include <algorithm>

#include "core/text/paths.h"
#include "core/text/strings.h"
#include "platform/os/file.h"
#include "platform/text/case.h"

namespace drevo::mxf {

// Without a '/' rfind gives npos, which plus 1 wraps to 0 and leaves the folder empty.
PathParts::PathParts(std::u16string_view path)
    : folder(path.substr(0, path.rfind(u'/') + 1)), extension(FindFileExtension(path)) {
  base = path.substr(folder.size(), path.size() - folder.size() - extension.size());
}

std::u16string ResolveIgnoringCase(std::u16string_view folder, std::u16string_view relative) {
  std::u16string path(folder);
  for (std::u16string name : SplitByCharToArray(relative, u'/')) {
    if (!path.empty() && !path.ends_with(u'/')) path += u'/';
    if (!PathExists(path + name)) {
      const std::vector<FolderEntry> entries = ListFolder(path);
      const auto found =
          std::ranges::find_if(entries, [&](const FolderEntry& entry) { return EqualsNoCase(entry.name, name); });
      // A name without a match is kept, for the later open to report.
      if (found != entries.end()) name = found->name;
    }
    path += name;
  }
  return path;
}

}  // namespace drevo::mxf
