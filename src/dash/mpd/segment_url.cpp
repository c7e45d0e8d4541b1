/*
 * Turns the URL pieces and templates of a manifest into addresses that can be fetched. ResolveUrl
 * joins a base and a relative piece, refuses a result without scheme, host and path, and attaches
 * the byte range. ExpandDashTemplate works apart from it and fills in the identifiers between
 * dollar signs. All of it is plain text work without shared state, so the calls need no particular
 * order.
 */
#include "dash/mpd/segment_url.h"

#include <algorithm>

#include "platform/text/case.h"
#include "platform/text/number.h"

namespace drevo::dash {
namespace {

constexpr size_t kNotFound = std::string_view::npos;
constexpr uint64_t kMaxNumberWidth = 49;

/// The length of "http://" or "https://" at the start of the text, else 0.
size_t SchemeLength(std::string_view url) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithNoCase(url, scheme)) return scheme.size();
  }
  return 0;
}

// "Number%05d" with 42 gives "00042"; with -42 the zeros go in behind the sign, which makes
// "-0042". A number that is already wider is not cut, and text behind the 'd' is kept.
std::string FormatTemplateNumber(std::string_view identifier, int64_t value) {
  std::string number = std::to_string(value);
  const size_t format = identifier.find("%0");
  if (format == kNotFound) return number;

  // The width comes from the manifest, so the cap bounds how many zeros it can ask for.
  const size_t width = std::min(ScanUInt64(identifier.substr(format + 1)).value, kMaxNumberWidth);
  if (width > number.size()) number.insert(value < 0 ? 1 : 0, width - number.size(), '0');
  if (const size_t end = identifier.find('d', format); end != kNotFound) number += identifier.substr(end + 1);
  return number;
}

std::string ExpandIdentifier(std::string_view identifier, const TemplateValues& values) {
  // "$$" encloses an empty identifier and stands for one literal dollar sign.
  if (identifier.empty()) return "$";
  if (identifier == "RepresentationID") return std::string(values.representationId);
  if (identifier.starts_with("Bandwidth")) return FormatTemplateNumber(identifier, values.bandwidth);
  if (identifier.starts_with("Number")) return FormatTemplateNumber(identifier, values.number);
  if (identifier.starts_with("Time")) return FormatTemplateNumber(identifier, static_cast<int64_t>(values.time));
  return std::string(identifier);
}

}  // namespace

std::string GetUrlDirectory(std::string_view url) { return std::string(url.substr(0, url.rfind('/', url.find('?')))); }

std::string JoinUrlPath(std::string_view base, std::string_view piece) {
  if (base.empty() || SchemeLength(piece) > 0) return std::string(piece);
  if (piece.starts_with('/')) return std::string(base.substr(0, base.find('/', SchemeLength(base)))).append(piece);
  return std::string(base).append(piece.empty() || base.ends_with('/') ? "" : "/").append(piece);
}

bool IsHttpUrl(std::string_view url) {
  const size_t host = SchemeLength(url);
  // A '/' found at or behind `host` also proves that url[host] exists, so the order of these tests
  // matters.
  return host > 0 && url.find('/', host) != kNotFound && url[host] != '/' && url[host] != ':';
}

std::optional<HttpRange> ParseByteRange(std::string_view text) {
  // Positions stay far enough below the limit for any size to be added to them.
  constexpr uint64_t kFarthestByte = uint64_t{1} << 62;
  const size_t dash = text.find('-');
  if (dash == kNotFound || dash + 1 == text.size()) return std::nullopt;
  const HttpRange range{ScanUInt64(text.substr(0, dash)).value, ScanUInt64(text.substr(dash + 1)).value};
  return range.first <= std::min(range.last, kFarthestByte) ? std::optional(range) : std::nullopt;
}

std::optional<SegmentAddress> ResolveUrl(std::string_view base, std::string_view relative, std::string_view range) {
  std::string url = JoinUrlPath(base, relative);
  if (!IsHttpUrl(url)) return std::nullopt;
  return SegmentAddress{std::move(url), ParseByteRange(range).value_or(HttpRange())};
}

std::string ExpandDashTemplate(std::string_view pattern, const TemplateValues& values) {
  std::string url;
  // Pieces between dollar signs are literal text and identifiers in turn, starting with text.
  // "a$Number%03d$.m4s" with number 7 splits into "a", "Number%03d" and ".m4s" and gives
  // "a007.m4s".
  for (bool isIdentifier = false; !pattern.empty(); isIdentifier = !isIdentifier) {
    const std::string_view piece = pattern.substr(0, pattern.find('$'));
    url += isIdentifier ? ExpandIdentifier(piece, values) : std::string(piece);
    // The last piece has no '$' behind it, so the step is held to what is left.
    pattern.remove_prefix(std::min(piece.size() + 1, pattern.size()));
  }
  return url;
}

}  // namespace drevo::dash
