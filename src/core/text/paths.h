// Paths and URLs as text; nothing here looks at the disk. Clip lists and hosts bring names from other systems, so '\'
// separates like '/', and drive and network paths count as absolute.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drevo {

/// Whether the first ':' is followed by "//".
bool IsUrl(std::u16string_view text);

/// Whether `text` is a URL of that scheme, ignoring case.
bool HasUrlScheme(std::u16string_view text, std::u16string_view scheme);

struct UrlParts {
  std::u16string scheme;  ///< In lower case. May be empty.
  std::u16string rest;    ///< What follows "://".
};

/// Nothing unless `IsUrl`.
std::optional<UrlParts> ParseUrlScheme(std::u16string_view text);
std::optional<UrlParts> SplitUrlScheme(std::string_view utf8);

/// The end of `path` after its last '/', '\' or ':'.
std::u16string_view FindFileName(std::u16string_view path);

/// The end of `path` from the last '.' of its file name on, or an empty view. A '.' that begins the path is not taken.
std::u16string_view FindFileExtension(std::u16string_view path);

/// Ignores case. `extension` includes its dot: u".mxf".
bool HasFileExtension(std::u16string_view path, std::u16string_view extension);

/// `path` with its extension replaced, or with one added. `extension` has no dot: u"scc".
[[nodiscard]] std::u16string SetPathExtension(std::u16string_view path, std::u16string_view extension);

bool IsAbsolutePathOrUrl(std::u16string_view text);

/// Resolves `relative` against the folder that holds the file `base`; each leading "../" climbs one level. A `relative`
/// that is absolute, or climbs beyond the root, comes back as it is. Nothing when `base` is not absolute or `relative`
/// names no file.
std::optional<std::u16string> CombinePathOrUrl(std::u16string_view base, std::u16string_view relative);

/// Replaces `path` by what `CombinePathOrUrl` gives, if anything. False when it was absolute already or `base` is
/// empty.
bool MakeAbsolutePath(std::u16string& path, std::u16string_view base);

}  // namespace drevo
