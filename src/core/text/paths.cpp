/*
 * Classifies, takes apart and joins paths and URLs by their characters alone. FindScheme decides
 * what counts as a URL, and together with the drive and network tests it settles what is absolute.
 * CombinePathOrUrl relies on that to choose between resolving a name against its base and handing
 * it back untouched.
 */
#include "core/text/paths.h"

#include <algorithm>

#include "platform/text/case.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

constexpr std::u16string_view kSchemeEnd = u"://";
constexpr std::u16string_view kSeparators = u"/\\";
constexpr size_t kNowhere = std::u16string_view::npos;

bool IsSeparator(char16_t c) { return kSeparators.find(c) != kNowhere; }

std::optional<std::u16string_view> FindScheme(std::u16string_view text) {
  // Without a ':' the scheme is the whole text, nothing is left behind it and the next test fails.
  // "C:\a" fails as well, since its ':' is not followed by "//".
  const std::u16string_view scheme = text.substr(0, text.find(u':'));
  if (!text.substr(scheme.size()).starts_with(kSchemeEnd)) return std::nullopt;
  return scheme;
}

/// "C:\a"
bool IsDrivePath(std::u16string_view path) {
  // Something must follow the separator: "C:\" alone has three characters and does not count.
  return path.size() > 3 && IsAsciiLetter(path[0]) && path[1] == u':' && IsSeparator(path[2]);
}

/// "\\server" or "\\.\device"
bool IsNetworkPath(std::u16string_view path) {
  return path.size() > 3 && path.starts_with(u"\\\\") &&
         (IsAsciiLetter(path[2]) || IsAsciiDigit(path[2]) || path[2] == u'.');
}

}  // namespace

bool IsUrl(std::u16string_view text) { return FindScheme(text).has_value(); }

bool HasUrlScheme(std::u16string_view text, std::u16string_view scheme) {
  const auto found = FindScheme(text);
  return found && EqualsNoCase(*found, scheme);
}

std::optional<UrlParts> ParseUrlScheme(std::u16string_view text) {
  const auto scheme = FindScheme(text);
  if (!scheme) return std::nullopt;
  return UrlParts{ToLower(*scheme), std::u16string(text.substr(scheme->size() + kSchemeEnd.size()))};
}

std::optional<UrlParts> SplitUrlScheme(std::string_view utf8) { return ParseUrlScheme(ToUtf16(utf8)); }

// The result is a view into `path`, as is that of FindFileExtension, so the text must outlive it.
// A path that ends in a separator gives an empty name.
std::u16string_view FindFileName(std::u16string_view path) {
  const size_t separator = path.find_last_of(u"/\\:");
  return separator == kNowhere ? path : path.substr(separator + 1);
}

std::u16string_view FindFileExtension(std::u16string_view path) {
  // Separators are searched for along with the dot, so that a dot in a folder name is not taken:
  // in "a.b/clip" the last hit is '/', and there is no extension.
  const size_t mark = path.find_last_of(u"./\\:");
  const bool isExtension = mark != kNowhere && mark > 0 && path[mark] == u'.';
  return path.substr(isExtension ? mark : path.size());
}

bool HasFileExtension(std::u16string_view path, std::u16string_view extension) {
  return EqualsNoCase(FindFileExtension(path), extension);
}

std::u16string SetPathExtension(std::u16string_view path, std::u16string_view extension) {
  path.remove_suffix(FindFileExtension(path).size());
  return std::u16string(path).append(u".").append(extension);
}

bool IsAbsolutePathOrUrl(std::u16string_view text) {
  return text.starts_with(u'/') || IsUrl(text) || IsDrivePath(text) || IsNetworkPath(text);
}

std::optional<std::u16string> CombinePathOrUrl(std::u16string_view base, std::u16string_view relative) {
  if (!IsAbsolutePathOrUrl(base)) return std::nullopt;
  if (IsAbsolutePathOrUrl(relative)) return std::u16string(relative);

  // A relative name that begins with '/' has already been returned as absolute, so this strips a
  // leading '\'. A name made only of separators leaves nothing.
  std::u16string_view rest = relative.substr(std::min(relative.find_first_not_of(kSeparators), relative.size()));
  size_t cut = base.find_last_of(kSeparators);
  // `cut` is the separator that ends the folder reached so far. With base "/a/b/c.xml" and
  // "../d.mxf" it moves from 4 to 2, and the result is "/a/d.mxf". Once it is kNowhere it stays
  // so, while the remaining "../" are still consumed.
  for (; rest.starts_with(u"../") || rest.starts_with(u"..\\"); rest.remove_prefix(3)) {
    if (cut != kNowhere) cut = base.substr(0, cut).find_last_of(kSeparators);
  }
  if (rest.empty()) return std::nullopt;
  if (cut == kNowhere) return std::u16string(relative);
  return std::u16string(base.substr(0, cut + 1)).append(rest);
}

bool MakeAbsolutePath(std::u16string& path, std::u16string_view base) {
  if (base.empty() || IsAbsolutePathOrUrl(path)) return false;
  if (auto combined = CombinePathOrUrl(base, path)) path = std::move(*combined);
  // True even where nothing could be combined and `path` is unchanged, so it does not promise an
  // absolute path.
  return true;
}

}  // namespace drevo
