#include "reader/sources/web/video_page.h"

#include <algorithm>

#include "core/text/decoding.h"
#include "core/text/paths.h"
#include "core/text/strings.h"
#include "platform/net/http.h"
#include "platform/text/case.h"
#include "platform/text/utf.h"
#include "reader/sources/web/script_host.h"

namespace drevo {
namespace {

constexpr std::u16string_view kStreamSchemes[] = {u"vantic", u"rtp", u"vn",   u"http", u"https",
                                                  u"rtmp",   u"mms", u"mmsh", u"rtsp", u"udp"};
/// A page comes from outside: it must not make us open a local file, or any other protocol that FFmpeg has.
constexpr std::u16string_view kMediaSchemes[] = {u"http", u"https", u"rtmp", u"rtsp", u"mms", u"mmsh"};

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.0)";
/// The address may turn out to be that of an endless stream.
constexpr size_t kLargestPage = 64 << 20;

bool IsNameCharacter(char16_t c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '-'; }
bool IsOneOf(char16_t c, std::u16string_view characters) { return characters.find(c) != characters.npos; }

/// In UTF-8.
std::optional<std::string> DownloadPage(std::u16string_view address, const AbortFlag& abort) {
  std::string bytes;
  HttpTransfer transfer({.url = ToUtf8(address),
                         .userAgent = kUserAgent,
                         .followRedirects = true,
                         .anyStatus = true,
                         .isAborted = [&abort] { return abort.IsSet(); }});
  const HRESULT result = transfer.Run([&bytes](std::span<const uint8_t> piece) {
    bytes.append(piece.begin(), piece.end());
    return bytes.size() <= kLargestPage;
  });
  if (Failed(result) || bytes.empty()) return std::nullopt;
  const std::u16string text = DecodeTextAutoDetect(bytes);
  return text.empty() ? bytes : ToUtf8(text);
}

}  // namespace

std::u16string_view WatchPagePrefix() { return u"" DREVO_WATCH_PAGE_PREFIX; }

bool IsStreamUrl(std::u16string_view address) {
  const std::optional<UrlParts> url = ParseUrlScheme(address);
  if (!url || !IsNameInList(kStreamSchemes, url->scheme)) return false;

  const std::u16string_view rest = url->rest;
  const auto dot = std::ranges::find_if_not(rest, IsNameCharacter);
  const bool hasHost = dot != rest.begin() && rest.end() - dot >= 2 && *dot == '.' && IsNameCharacter(dot[1]);
  const auto isAllowed = [](char16_t c) { return IsNameCharacter(c) || IsOneOf(c, u".,@?^=%&;:/~+#"); };
  return hasHost && std::ranges::all_of(rest, isAllowed) && !IsOneOf(rest.back(), u".,:");
}

bool IsYouTubeWatchUrl(std::u16string_view address, std::u16string_view prefix) {
  return ContainsNoCase(address, prefix) && IsStreamUrl(address);
}

std::optional<std::u16string> ResolveYouTubeUrl(std::u16string_view address, const AbortFlag& abort) {
  const std::optional<std::string> page = DownloadPage(address, abort);
  std::string path;
  if (!page || Failed(RunPlaylistScript(PlaylistScript(), ToUtf8(address), *page, path))) return std::nullopt;

  std::u16string media = ToUtf16(path);
  const std::optional<UrlParts> url = ParseUrlScheme(media);
  return url && IsNameInList(kMediaSchemes, url->scheme) ? std::optional(std::move(media)) : std::nullopt;
}

}  // namespace drevo
