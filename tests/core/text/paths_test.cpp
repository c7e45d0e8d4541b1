/*
 * Checks path handling for slashes, backslashes, drive letters and URLs alike: finding the scheme,
 * the file name and the extension, telling absolute from relative, and joining a relative path to
 * the folder of a base file.
 */
#include "core/text/paths.h"

#include <gtest/gtest.h>

namespace drevo {
namespace {

TEST(Paths, FindsTheSchemeOfAUrl) {
  // Only the first :// splits, and the scheme comes back in lower case.
  const auto url = SplitUrlScheme("RTMP://Host/a://b");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, u"rtmp");
  EXPECT_EQ(url->rest, u"Host/a://b");
  EXPECT_TRUE(HasUrlScheme(u"HTTP://a", u"http"));
  EXPECT_FALSE(HasUrlScheme(u"https://a", u"http"));
  EXPECT_TRUE(IsUrl(u"://x"));
  for (const auto* text : {u"", u"d:\\media.mxf", u"a:b://c", u"http:/", u"//host"}) EXPECT_FALSE(ParseUrlScheme(text));
}

TEST(Paths, FindsAndSetsExtensions) {
  const struct {
    // Dots in folder names and the leading dot of .hidden start no extension, so .scc is added
    // there. A lone final dot counts as one and is replaced.
    std::u16string path, fileName, extension, sideCar;
  } cases[] = {
      {u"/a.tar.gz", u"a.tar.gz", u".gz", u"/a.tar.scc"},
      {u"/dir.d/file", u"file", u"", u"/dir.d/file.scc"},
      {u"c:\\dir.d\\file", u"file", u"", u"c:\\dir.d\\file.scc"},
      {u"udp://1.2.3.4:80", u"80", u"", u"udp://1.2.3.4:80.scc"},
      {u".hidden", u".hidden", u"", u".hidden.scc"},
      {u"", u"", u"", u".scc"},
      {std::u16string(300, u'd') + u"/a.", u"a.", u".", std::u16string(300, u'd') + u"/a.scc"},
  };
  for (const auto& [path, fileName, extension, sideCar] : cases) {
    EXPECT_EQ(FindFileName(path), fileName);
    EXPECT_EQ(FindFileExtension(path), extension);
    EXPECT_EQ(SetPathExtension(path, u"scc"), sideCar);
  }
  EXPECT_TRUE(HasFileExtension(u"a.MXF", u".mxf"));
}

TEST(Paths, TellsAbsoluteFromRelative) {
  for (const auto* text : {u"/", u"/a", u"C:\\a", u"c:/a", u"\\\\server", u"\\\\.\\pipe", u"x://"}) {
    EXPECT_TRUE(IsAbsolutePathOrUrl(text)) << testing::PrintToString(text);
  }
  for (const auto* text : {u"", u"C:\\", u"C:ab", u"\\\\?\\x", u"\\dir\\a", u"clips/a.mxf"}) {
    EXPECT_FALSE(IsAbsolutePathOrUrl(text)) << testing::PrintToString(text);
  }
}

TEST(Paths, ResolvesAgainstABase) {
  // The file name of the base goes first, then each .. removes a folder. Climbing above the root
  // gives the relative path as it was. A relative path that names no file, or a base that is not
  // absolute, gives nothing.
  const struct {
    std::u16string_view base, relative;
    std::optional<std::u16string> combined;
  } cases[] = {
      {u"C:\\media\\clips\\list.xml", u"..\\a.mxf", u"C:\\media\\a.mxf"},
      {u"C:\\media\\clips\\list.xml", u"\\b.mxf", u"C:\\media\\clips\\b.mxf"},
      {u"/a.mov", u"b.wav", u"/b.wav"},
      {u"/x/y/a.mov", u"../../z/b.wav", u"/z/b.wav"},
      {u"/x/a.mov", u"../../../b.wav", u"../../../b.wav"},
      {u"/x/a.mov", u"/y/b.wav", u"/y/b.wav"},
      {u"http://host/x/list.xml", u"../b.mxf", u"http://host/b.mxf"},
      {u"/x/a.mov", u"../", std::nullopt},
      {u"clips\\list.xml", u"a.mxf", std::nullopt},
  };
  for (const auto& [base, relative, combined] : cases) {
    EXPECT_EQ(CombinePathOrUrl(base, relative), combined);
    std::u16string path(relative);
    // True means that the path did not start with /, even when it could not be combined and stays
    // as it was.
    EXPECT_EQ(MakeAbsolutePath(path, base), !relative.starts_with(u'/'));
    EXPECT_EQ(path, combined.value_or(std::u16string(relative)));
  }
}

}  // namespace
}  // namespace drevo
