// Text to CEA-608: the writer, ASS dialogue lines and TTML.

#include <gtest/gtest.h>

#include "captions/text/ass_captions.h"
#include "captions/text/ttml.h"
#include "core/byte_reader.h"
#include "platform/text/utf.h"
#include "support/caption_samples.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

struct TimedItem {
  Time time;
  Bytes pairs;
};

// Each record is a 64-bit time, a 32-bit byte count and then that many bytes of pairs. The time is
// read in a statement of its own, since every read moves the reader on.
std::vector<TimedItem> ItemsOf(const Bytes& block) {
  std::vector<TimedItem> items;
  for (LittleEndianReader reader(block); !reader.AtEnd();) {
    const Time time = reader.I64();
    const std::span<const uint8_t> pairs = reader.Bytes(reader.U32());
    items.push_back({time, Bytes(pairs.begin(), pairs.end())});
  }
  return items;
}

/// What a decoder shows for timed items.
std::string Shown(const Bytes& block) {
  std::string scc = kSccHeader;
  // The stamp becomes a frame number at 30 a second, rounded down: 1.5 s is frame 45.
  for (const TimedItem& item : ItemsOf(block)) scc += SccLine(LabelOf(item.time * 30 / kSecond, 30), item.pairs);
  return DecodeSccWithFfmpeg(scc);
}

// AppendText writes bare pairs with no time or count before them, so the hex can also be compared
// with the middle of a timed caption.
std::string Written(std::u16string_view text) {
  Bytes block;
  MCaption608Writer(block).AppendText(text);
  return ToHex(block);
}

TEST(Caption608Writer, WritesPreamblesPairsAndParity) {
  EXPECT_EQ(Written(u""), "");
  // 94E0 is the preamble. The top bit of each byte gives odd parity, so H, 0x48, becomes C8 while
  // E stays 45, and 80 fills the last pair.
  EXPECT_EQ(Written(u"HELLO"), "94E0C8454C4C4F80");
  // é is a single byte, but à is a code of two that has to begin a pair, hence the 80 after DC.
  EXPECT_EQ(Written(u"éà"), "94E0DC809138");
  // The extended ü replaces the character in front of it, so a space, 20, is written first for the
  // decoder to overwrite.
  EXPECT_EQ(Written(u"ü"), "94E020809225");
  // 0x14 followed by a comma, 0x2C, would with parity be 942C, the command that clears the screen.
  EXPECT_EQ(Written(u"\x14,Ж\tA"), "94E02C80C180") << "no character may become a command";
  // Each row has its own preamble, and the last is 94E0 as for a single row: text stands on the
  // bottom row and earlier rows rise above it.
  EXPECT_EQ(Written(u"a\nb\nc\nd\ne"),
            "1040618013406280"
            "13E0E3809440648094E0E580");
}

TEST(Caption608Writer, CountsWrappedRows) {
  const std::u16string letters(40, 'x');
  // Rows hold 32 characters, and blank ones do not count. 27 letters and " word" make exactly 32;
  // with 28 the word moves down. The 40 letters after "a " start a row of their own and break into
  // 32 and 8.
  const std::pair<std::u16string, int> cases[] = {{u"", 0},
                                                  {u" \n a", 1},
                                                  {u"a\n\n\nb", 2},
                                                  {letters.substr(0, 32), 1},
                                                  {letters, 2},
                                                  {letters.substr(0, 27) + u" word", 1},
                                                  {letters.substr(0, 28) + u" word", 2},
                                                  {u"a " + letters, 3}};
  for (const auto& [text, rows] : cases) EXPECT_EQ(CountCaptionRows(text), rows) << ToUtf8(text);
}

TEST(Caption608Writer, IsReadBackByAnotherDecoder) {
  // An empty second text means that the first comes back unchanged. Each caption lasts 4 s of its
  // 5, which leaves a gap before the next.
  const std::pair<std::string, std::string> cases[] = {
      {"voilà, déjà vu ♪♪", ""},
      {"áéíóúç÷Ññ█ ®°½¿™¢£♪àèâêîôû", ""},
      {"ÁÉÓÚÜü¡*©℠·“”ÀÂÇÈÊËëÎÏïÔÙùÛ«»", ""},
      {"ÃãÍÌìÒòÕõ^_|~ÄäÖöß¥¤¦ÅåØø┌┐└┘", ""},
      {"The quick brown fox jumps over the lazy dog\nagain", "The quick brown fox jumps over\nthe lazy dog\nagain"},
      {std::string(40, 'x'), std::string(32, 'x') + "\n" + std::string(8, 'x')}};
  Bytes block;
  std::string expected;
  for (Time start = 0; const auto& [text, wrapped] : cases) {
    MCaption608Writer(block).AppendTimedText(start, start + 4 * kSecond, ToUtf16(text));
    expected += (start ? "|" : "") + (wrapped.empty() ? text : wrapped);
    start += 5 * kSecond;
  }
  EXPECT_EQ(Shown(block), expected);
}

TEST(AssCaptions, ConvertsADialogue) {
  const auto caption = ConvertAssDialogueToCea608(" 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Hi,\\Nthé\\n");
  ASSERT_TRUE(caption);
  EXPECT_EQ(caption->start, 10'000'000);
  EXPECT_EQ(caption->end, 25'000'000);
  // The first three pairs clear the shown and the hidden memory and start direct captioning; the
  // last two clear both again. The {\i1} tag is gone, and \N and \n are both line breaks.
  EXPECT_EQ(ToHex(caption->pairs), "942C94AE9429" + Written(u"Hi,\nthé\n") + "942C94AE");

  EXPECT_FALSE(ConvertAssDialogueToCea608("0,0:00:03.00,0:00:02.50,Default,,0,0,0,,late"));
  // This line is one field short: "short" falls into the effect field and no text is left.
  EXPECT_FALSE(ConvertAssDialogueToCea608("0,0:00:01.00,0:00:02.50,Default,,0,0,0,short"));
  EXPECT_EQ(TextToWide("caf\xE9"), u"café");
}

TEST(Ttml, ReadsTimes) {
  constexpr std::optional<Time> kBad;
  // Frames and ticks count 30 a second, so :15 is half a second. Fractions are cut after 7 digits,
  // and a bare number is in units of 100 ns. Second 60 is accepted, but minute 60 is not.
  const std::pair<std::u16string_view, std::optional<Time>> cases[] = {{u"00:00:01.500", 15'000'000},
                                                                       {u"00:00:01:15", 15'000'000},
                                                                       {u"00:00:00:01.5", 499'999},
                                                                       {u"100:59:60", 363'600 * kSecond},
                                                                       {u"0:0:0.12345678901234567890123", 1'234'567},
                                                                       {u"1.5h", 5400 * kSecond},
                                                                       {u"2m", 120 * kSecond},
                                                                       {u"1.25 s ", 12'500'000},
                                                                       {u"40ms", 400'000},
                                                                       {u"45f", 15'000'000},
                                                                       {u"30t", kSecond},
                                                                       {u"77", 77},
                                                                       {u"", kBad},
                                                                       {u"s", kBad},
                                                                       {u"00:60:00", kBad},
                                                                       {u"00:00:61", kBad},
                                                                       {u"00:00:01.", kBad},
                                                                       {u"00:01", kBad},
                                                                       {u"999999999999:00:00", kBad},
                                                                       {u"99999999999999999999s", kBad}};
  for (const auto& [text, time] : cases) EXPECT_EQ(ParseTtmlTime(text), time) << ToUtf8(text);
}

constexpr std::string_view kDocument = R"(<?xml version="1.0"?><tt xmlns="http://www.w3.org/ns/ttml"><head>
<p begin="0s" end="1s">not in the body</p></head><body><div>
<p begin="00:00:01.500" end="00:00:03">Voilà<br/>Tom &amp; Jürgen<span>hidden</span></p>
<p begin="00:00:05" end="00:00:05">no time</p><p end="9s">no begin</p></div>
<span><P begin="00:00:06" end="x" dur="00:00:01.25">second</P></span></body></tt>)";

TEST(Ttml, ShowsEachTimedParagraph) {
  Bytes block;
  MCaption608Writer writer(block);
  ASSERT_EQ(ConvertTtmlToCaptions(AsBytes(std::string(kDocument) + '\0'), writer), S_OK);
  std::vector<Time> times;
  for (const TimedItem& item : ItemsOf(block)) times.push_back(item.time);
  // Each shown paragraph gives two items, one at its start and one at its end. In the second,
  // end="x" cannot be read, so dur counts: 6 + 1.25 = 7.25 s. The paragraph in the head, the one
  // of no length and the one with no begin give none.
  EXPECT_EQ(times, (std::vector<Time>{15'000'000, 30'000'000, 60'000'000, 72'500'000}));
  EXPECT_EQ(Shown(block), "Voilà\nTom & Jürgen|second");
}

TEST(Ttml, RefusesOtherDocuments) {
  Bytes block;
  MCaption608Writer writer(block);
  EXPECT_EQ(ConvertTtmlToCaptions({}, writer), E_INVALIDARG);
  EXPECT_EQ(ConvertTtmlToCaptions(AsBytes("<html><body><p begin='0s' end='1s'>a</p></body></html>"), writer), E_FAIL);
  EXPECT_EQ(ConvertTtmlToCaptions(AsBytes("<tt/>"), writer), E_FAIL);
  // Checked before the mutations, since some of those may still be valid documents and write to
  // the block.
  EXPECT_TRUE(block.empty());
  ForEachMutation(AsBytes(kDocument), [&](std::span<const uint8_t> bytes) { ConvertTtmlToCaptions(bytes, writer); });
}

}  // namespace
}  // namespace drevo::test
