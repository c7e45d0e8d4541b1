/*
 * Checks the steps that lead from a web page's address to a media address: recognising the
 * address, finding the video in the page, running a playlist script and resolving character
 * entities. Pages come from a local HTTP server, scripts run against the text "page", and Python's
 * entity table is the reference for the names.
 */
#include "reader/sources/web/video_page.h"

#include <gtest/gtest.h>

#include <sstream>

#include "reader/sources/web/page_text.h"
#include "reader/sources/web/script_host.h"
#include "support/command.h"
#include "support/http_server.h"

namespace drevo::test {
namespace {

TEST(VideoPage, KnowsAWatchPageByItsAddress) {
  // The pattern has no scheme and ignores case. It must match right after the scheme, so a host in
  // front of it is refused, as are a space or a dot in the query.
  const std::pair<std::u16string, bool> cases[] = {
      {u"HTTPS://Video.Example/Watch?v=a-b_c&t=1", true},
      {u"https://video.example/watch?" + std::u16string(100'000, 'a'), true},
      {u"ftp://video.example/watch?v=1", false},
      {u"https://video.example/watch?v=a b", false},
      {u"https://video.example/watch?v=1.", false},
      {u"https://localhost/video.example/watch?v=1", false},
      {u"https://video.example/clip.mp4", false}};
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(IsYouTubeWatchUrl(address, u"video.example/watch?"), expected);
}

TEST(VideoPage, TakesOnlyANetworkAddressFromAPage) {
  // The og:video address wins over a video element that stands before it, and its entities are
  // resolved. Schemes that reach local files, directly or through concat, give no address.
  const std::pair<const char*, std::optional<std::u16string>> cases[] = {
      {"<video src='rtsp://a.b/late'><META property=\"og:video\" content=\"https://a.b/v?x=1&amp;y=&#233;\">",
       u"https://a.b/v?x=1&y=\u00E9"},
      {"<video controls><source type='video/mp4' src='http://a.b/c.mp4'></video>", u"http://a.b/c.mp4"},
      {"<video src='file:///etc/passwd'>", std::nullopt},
      {"<video src='concat:http://a.b/c|/etc/passwd'>", std::nullopt},
      {"<p>Nothing to see", std::nullopt},
      {"", std::nullopt}};
  const ScratchDir folder;
  const HttpServer server(folder.Root());
  for (const auto& [page, expected] : cases) {
    folder.Write("watch", page);
    EXPECT_EQ(ResolveYouTubeUrl(server.WideUrl("watch?v=1"), AbortFlag()), expected) << page;
  }
}

TEST(VideoPage, TheScriptHostKeepsItsPromisesAndOutlivesABadScript) {
  // Lua's `readline` gives the page's one line and then nil, hence "pagenil". A table without a
  // path, or no return value, is a success with an empty path; a returned string, a wrong argument
  // type or a syntax error is a failure.
  const struct {
    const char* body;
    HRESULT result;
    const char* path;
  } cases[] = {{"return {{path = host.readline() .. tostring(host.readline()) .. host.path .. host.access}}", S_OK,
                "pagenilAddresshttps"},
               {"host.msg.warn(1, 2) return {{path = host.var.inherit(nil, 'x') .. 'p'}}", S_OK, "1080p"},
               {"return {{path = table.concat({host.strings.decode_uri('a%41b', '%4')}, '|')}}", S_OK, "aAb|%4"},
               {"return {}", S_OK, ""},
               {"return", S_OK, ""},
               {"return {42}", S_OK, ""},
               {"return 'text'", E_FAIL, ""},
               {"host.strings.decode_uri(string.rep('a', 99), {})", E_FAIL, ""},
               {"this is not Lua", E_FAIL, ""}};
  for (const auto& c : cases) {
    // Fresh for each case, so a failing script cannot appear to return the path of the one before.
    std::string path;
    EXPECT_EQ(RunPlaylistScript(std::string("function parse() ") + c.body + " end", "Address", "page", path), c.result)
        << c.body;
    EXPECT_EQ(path, c.path);
  }
}

TEST(VideoPage, ResolvesEntitiesAsPythonDoes) {
  std::istringstream table(
      CommandOutput("PYTHONUTF8=1 python3 -c 'import html.entities as h\nfor n in [*h.name2codepoint, \"apos\"]: "
                    "print(\"&%s;\" % n, h.html5[n + \";\"])'"));
  int known = 0;
  for (std::string entity, character; table >> entity >> character;) {
    const std::string resolved = ResolveXmlEntities(entity);
    // A name may be left unresolved, but never resolved to something other than Python's
    // character.
    EXPECT_TRUE(resolved == entity || resolved == character) << entity;
    known += resolved == character;
  }
  // Pins how many names are known, since the loop alone would accept a resolver that knew none.
  EXPECT_EQ(known, 124);
  // Only a decimal reference to a valid character is replaced. Zero, 2097152 (beyond U+10FFFF),
  // the hexadecimal form, an unknown name and an unfinished entity stay as written.
  EXPECT_EQ(ResolveXmlEntities("&#128512;&#0;&#2097152;&#x41;&foo;&lt&"),
            "\xF0\x9F\x98\x80&#0;&#2097152;&#x41;&foo;&lt&");
}

}  // namespace
}  // namespace drevo::test
