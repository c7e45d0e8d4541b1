/*
 * Checks the case-insensitive name hash and the array that finds its entries by name. The array
 * must fold case, refuse a taken name unless its rule allows repeats, and tell apart different
 * names with equal hashes. The last test runs random edits on the array and on a plain vector of
 * names side by side and compares the positions found.
 */
#include "props/named_array.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/text/format.h"

namespace drevo {
namespace {

TEST(NameHash, FoldsCaseAndTellsNoNameFromTheEmptyOne) {
  // Compares with a literal, so a change of the hash function shows up here even if it still folds
  // case.
  EXPECT_EQ(HashWideStringNoCase(u"abc"), 0x2F73DF8055DD8AF3u);
  EXPECT_EQ(HashWideStringNoCase(u"ABC"), 0x2F73DF8055DD8AF3u);
  EXPECT_NE(HashWideStringNoCase(u"ABC", false), HashWideStringNoCase(u"abc", false));
  EXPECT_EQ(HashWideStringNoCase(std::nullopt), 0u);
  EXPECT_NE(HashWideStringNoCase(u""), 0u);

  const std::u16string name(60, u'a');
  // Changes one letter at a time, so each of the 60 positions has to influence the hash.
  for (size_t i = 0; i < name.size(); ++i) {
    std::u16string other = name;
    other[i] = u'b';
    EXPECT_NE(HashWideStringNoCase(other), HashWideStringNoCase(name)) << i;
  }
}

TEST(NamedArray, RefusesTakenNamesAndBadPositions) {
  CNamedArray<int> array;
  EXPECT_TRUE(array.Add(u"Rate", 1));
  EXPECT_FALSE(array.Add(u"rate", 2));
  // With one entry, position 1 would append and 2 lies beyond the end. The insertion at 0 then
  // moves Rate to position 1.
  EXPECT_FALSE(array.InsertAt(2, u"b", 2));
  EXPECT_TRUE(array.InsertAt(0, u"b", 2));
  EXPECT_FALSE(array.RemoveAt(2));
  EXPECT_EQ(array.FindIndex(u"RATE"), 1);

  CNamedArray<bool> names;
  names.Add(u"B", false);
  // The source holds b and Rate. The first is already there as B, so one name is added; the value
  // types of the two arrays differ.
  EXPECT_EQ(names.AddNamesFrom(array, true), 1);
  EXPECT_EQ(names.NameAt(1), u"Rate");
}

// The hash sees only the low byte of a unit, so names beyond Latin-1 can share it with others.
TEST(NamedArray, TellsApartNamesThatShareAHash) {
  const std::pair<std::u16string_view, std::u16string_view> kPairs[] = {
      {u"\u0178", u"x"}, {u"\u0430", u"0"}, {u"rate\u0430", u"rate0"}, {u"\u4e2d", u"\u0a2d"}};
  for (const int filler : {0, 40}) {  // Few entries are searched one by one, many through the index.
    for (const auto& [first, second] : kPairs) {
      // Makes sure that the pair really collides, since the rest would prove little otherwise.
      // U+0178 and x, for example, share the low byte 0x78.
      ASSERT_EQ(HashWideStringNoCase(first), HashWideStringNoCase(second));
      CNamedArray<int> array;
      for (int i = 0; i < filler; ++i) array.Add(FormatWide("f%d", i), -1);
      EXPECT_TRUE(array.Add(first, 1));
      EXPECT_TRUE(array.Add(second, 2)) << "not taken for the first";
      EXPECT_EQ(array[array.FindIndex(first)], 1);
      EXPECT_EQ(array[array.FindIndex(second)], 2);
    }
    CNamedArray<int> array;
    for (int i = 0; i < filler; ++i) array.Add(FormatWide("f%d", i), -1);
    EXPECT_TRUE(array.Add(u"\u0414\u00C9x", 1));
    EXPECT_FALSE(array.Add(u"\u0434\u00E9X", 2)) << "one name in another case";
    // The fillers take the positions from 0 to filler - 1, so the first name added after them
    // stands at filler. Its refused twin must not have moved or replaced it.
    EXPECT_EQ(array.FindIndex(u"\u0434\u00E9x"), filler);
  }
}

TEST(NamedArray, FindsEveryOccurrenceWhileItGrowsAndShrinks) {
  CNamedArray<int, NameRule::kRepeatable> array;
  std::vector<std::u16string> model;
  // A fixed seed gives the same sequence of edits in each run.
  std::mt19937 random(1);
  for (int step = 0; step < 600; ++step) {
    const std::u16string name = FormatWide("n%d", static_cast<int>(random() % 5));
    // Before step 250 three draws in four grow the array, afterwards one in four, so it rises and
    // then shrinks. An empty model forces growth, which also keeps the next line from dividing by
    // zero.
    const bool grows = model.empty() || (random() % 4 == 0) == (step >= 250);
    // Growth allows one position more than there are entries, the one behind the last.
    const int position = random() % (model.size() + grows);
    if (grows) {
      const int at = step % 2 ? position : array.Count();
      array.InsertAt(at, name, step);
      model.insert(model.begin() + at, name);
    } else if (step % 5 == 0) {
      array.RenameAt(position, name);
      model[position] = name;
    } else {
      array.RemoveAt(position);
      model.erase(model.begin() + position);
    }
    // Counts the occurrences of the name drawn in this step: each must be found at the model's
    // position, and asking for one more must give -1.
    size_t n = 0;
    for (int i = 0; i < std::ssize(model); ++i) {
      if (model[i] != name) continue;
      ASSERT_EQ(array.FindNth(name, n++), i) << step;
    }
    ASSERT_EQ(array.FindNth(name, n), -1) << step;
  }
}

}  // namespace
}  // namespace drevo
