// From the pieces of URL in a manifest to the address of a segment. URLs are UTF-8 and are never normalised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drevo/records.h"
#include "platform/net/http.h"

namespace drevo::dash {

struct SegmentAddress {
  std::string url;
  HttpRange range;
  /// The manifest only suggests that the segment exists: a 404 makes it empty.
  bool mayBeMissing = false;
  /// A live segment is not asked for before this time, in 100 ns since 1970 on the system clock.
  std::optional<Time> availableAt;
};

/// Up to, and without, the last '/' before the query.
std::string GetUrlDirectory(std::string_view url);

/// Appends `piece` with one '/' between. An absolute URL replaces `base`; a "/path" keeps only its scheme and host.
std::string JoinUrlPath(std::string_view base, std::string_view piece);

/// Whether it is an http or https URL with a host and a path.
bool IsHttpUrl(std::string_view url);

/// "first-last"; nothing for an open or an inverted range.
std::optional<HttpRange> ParseByteRange(std::string_view text);

/// Nothing unless the joined URL passes `IsHttpUrl`. A range that does not parse stands for the whole resource.
std::optional<SegmentAddress> ResolveUrl(std::string_view base, std::string_view relative, std::string_view range = {});

struct TemplateValues {
  std::string_view representationId;
  uint32_t bandwidth = 0;
  int32_t number = 0;
  uint64_t time = 0;
};

/// Fills in $RepresentationID$, $Bandwidth$, $Number$ and $Time$; the numbers may carry a width, as in $Number%05d$.
std::string ExpandDashTemplate(std::string_view pattern, const TemplateValues& values);

}  // namespace drevo::dash
