/*
 * Decodes sample bytes to UTF-16 and compares the text, runs mutated samples through the same
 * function, and looks up texts in a small resource table.
 */
#include "core/text/decoding.h"

#include <gtest/gtest.h>

#include "support/mutation.h"

namespace drevo {
namespace {

using namespace std::string_view_literals;

TEST(Decoding, DetectsTheEncoding) {
  // Bytes that are not valid UTF-8 are read in a code page where 80 is the euro sign. A byte order
  // mark outranks zero bytes that look like UTF-16, and utf-7 counts only when named inside the
  // XML declaration. The sv suffix keeps what follows a NUL.
  const std::pair<std::string_view, std::u16string_view> cases[] = {
      {"", u""},
      {"caf\xC3\xA9", u"café"},
      {"caf\xE9 \x80", u"café €"},
      {"\xEF\xBB\xBFz\0z\0"sv, u"\uFEFFz\0z\0"sv},
      {"<?xml encoding='UTF-8'?>\0z\0z\0z"sv, u"<?xml encoding='UTF-8'?>\0z\0z\0z"sv},
      {"<?xml encoding='UTF-8'?>\xE9", u"<?xml encoding='UTF-8'?>é"},
      {"<?xml encoding='utf-7'?>caf+AOk-", u"<?xml encoding='utf-7'?>café"},
      {"<?xml?> utf-7 +AOk-", u"<?xml?> utf-7 +AOk-"},
      {"+/v8-caf+AOk-", u"\uFEFFcafé"},
      {"\xFF\xFE\x14\x04z\0"sv, u"Дz"},
      {"\xFE\xFF\x04\x14\0z"sv, u"Дz"},
      {"x\0y\0z\0"sv, u"xyz"},
      {"\0x\0y\0z!"sv, u"xyz"},
      {"terminated\0"sv, u"terminated\0"sv},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(DecodeTextAutoDetect(bytes), text);
    test::ForEachMutation(bytes, DecodeTextAutoDetect, {.count = 50});
  }
}

TEST(Decoding, LoadsResources) {
  // The flag marks entry 2 as UTF-16, and its text ends at the first NUL character.
  constexpr TextResource kTable[] = {
      {u"TEXT", 1, "caf\xE9"}, {u"TEXT", 2, "x\0y\0\0\0z\0"sv, true}, {u"TEXT", 3, ""}, {u"DATA", 4, "other"}};
  EXPECT_EQ(LoadResourceText(kTable, u"TEXT", 1), u"café");
  EXPECT_EQ(LoadResourceText(kTable, u"TEXT", 2), u"xy");
  EXPECT_FALSE(LoadResourceText(kTable, u"TEXT", 3));
  EXPECT_FALSE(LoadResourceText(kTable, u"TEXT", 4));
}

}  // namespace
}  // namespace drevo
