// The syntax of property paths: names joined by "::", cut from the left, with no escapes and nothing else special.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace drevo {

inline constexpr std::u16string_view kPathSeparator = u"::";

/// Hands out the components of a path without copying them. There is always one at least, and any may be empty.
class PathComponents {
 public:
  explicit constexpr PathComponents(std::u16string_view path) : rest_(path) {}

  constexpr bool Done() const { return done_; }

  constexpr std::u16string_view Next() {
    const size_t cut = rest_.find(kPathSeparator);
    const std::u16string_view component = rest_.substr(0, cut);
    done_ = cut == std::u16string_view::npos;
    rest_.remove_prefix(done_ ? rest_.size() : cut + kPathSeparator.size());
    return component;
  }

 private:
  std::u16string_view rest_;
  bool done_ = false;
};

/// A path cut before its last component.
struct SplitPath {
  std::optional<std::u16string_view> parent;  ///< Absent for a path of one component.
  std::u16string_view last;
};

constexpr SplitPath SplitLastComponent(std::u16string_view path) {
  std::u16string_view last;
  for (PathComponents components(path); !components.Done();) last = components.Next();
  if (last.size() == path.size()) return {std::nullopt, last};
  return {path.substr(0, path.size() - last.size() - kPathSeparator.size()), last};
}

constexpr size_t CountPathComponents(std::u16string_view path) {
  size_t count = 0;
  for (PathComponents components(path); !components.Done(); components.Next()) ++count;
  return count;
}

}  // namespace drevo
