/*
 * Tests the XML reader, the writer and the decoding of entities. Well-formed files are read and
 * compared with what Python's expat parser makes of them, then written, checked by xmllint and
 * read again. Malformed, truncated and randomly altered texts show what the reader salvages and
 * that it survives them. The first test needs ffmpeg, python3 and xmllint on the machine.
 */
#include <gtest/gtest.h>

#include "props/tree_text.h"
#include "props/xml/entities.h"
#include "props/xml/reader.h"
#include "props/xml/writer.h"
#include "support/command.h"
#include "support/mutation.h"

namespace drevo::test {
namespace {

// Comments, the entity declaration, the processing instruction and the CDATA section hold quotes,
// brackets or tags that a plain search for the next delimiter would trip over.
constexpr std::string_view kFixture = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE Show [
  <!-- it's a comment with ] and > in it -->
  <!ENTITY unused "a ]> b">
]>
<?note don't stop here?>
<Show xmlns:tt="urn:example" media="s?a=1&amp;b=2" both='it&apos;s "so" &lt;&#x1F600;>' blank="  ">
  <BaseURL>http://host/<!-- <not> a tag -->a?x=1&amp;y=&#065;&#039;<?skip this?>/</BaseURL>
  <tt:P Begin="0.5s">one <Span>two &gt; größer</Span> three</tt:P>
  <Script><![CDATA[a[0] < b && c's --> &lt;
end]]></Script>
  <Empty />
</Show>
)xml";

/// What Show gives for the tree that Python's parser reads.
std::string ShowWithPython(const Path& file) {
  // The script mirrors the reader's rules: text is gathered up to the next tag, so a comment does
  // not split it; line breaks and tabs are trimmed at the ends and become spaces inside; runs of
  // mere whitespace vanish. Element names are lowered, attribute names are not.
  return CommandOutput("python3 -c " + Quote(R"py(
import re, sys, xml.parsers.expat
out, run = [], []
def tag(shown):
    text = re.sub('[\r\n\t]', ' ', ''.join(run).strip('\r\n\t'))
    out.append(('[%s]' % text if text.strip() else '') + shown)
    run.clear()
parser = xml.parsers.expat.ParserCreate()
parser.StartElementHandler = lambda name, pairs: tag('(' + name.lower() + ''.join(' %s=%s' % p for p in pairs.items()))
parser.EndElementHandler = lambda name: tag(')')
parser.CharacterDataHandler = run.append
parser.ParseFile(open(sys.argv[1], 'rb'))
sys.stdout.buffer.write(''.join(out).encode())
)py") + " " + Quote(file));
}

TEST(Xml, ReadsAndWritesWhatAnotherParserDoes) {
  const ScratchDir dir;
  Ffmpeg("-f lavfi -i testsrc=d=1:s=64x48 -f lavfi -i sine=d=1 -c:v mpeg4 -g 5 -c:a aac -seg_duration 0.2 -f dash " +
         Quote(dir / "manifest.mpd"));

  for (const Path& file : {dir / "manifest.mpd", dir.Write("fixture.xml", kFixture)}) {
    const XMLNodePtr tree = Tree(ReadText(file));
    EXPECT_EQ(Show(tree), ShowWithPython(file));

    const std::string written = ToUtf8(SaveXmlToText(tree));
    const CommandResult lint = RunCommand("xmllint --noout " + Quote(dir.Write("written.xml", written)));
    EXPECT_EQ(lint.exitCode, 0) << lint.errors;
    EXPECT_EQ(Show(Tree(written)), Show(tree));
  }
}

TEST(Xml, MakesSenseOfSloppyText) {
  // An end tag that does not match the open element is ignored: in the second row b stays open and
  // receives x. br and tab take no content, so the text after them goes to a. An unclosed comment,
  // CDATA section or quote runs to the end of the text.
  const std::pair<const char*, const char*> cases[] = {
      {"</x><>junk< A X=1 y = \"2\" lone a::b=3>Hi</ a ><b/>", "(a X=1 y=2 a::b=3[Hi])"},
      {"<a><b></a>x", "(a(b[x]))"},
      {"<a>lost<>kept</a>", "(a[kept])"},
      {"<a>\n x \n<b/>\n  \n<b />x\ny</a>", "(a[ x ](b)(b)[x y])"},
      {"<a>1<br x='1'>2</BR>3<tab></a>", "(a[1](br)[2](br)[3](tab))"},
      {"<a>&nbsp;<b/>&#32;</a>", "(a[ ](b))"},
      {"<a>\n<!-->\nx<!-- open", "(a[x])"},
      {"<?xml a='>'><a/>", "(a)"},
      {"<a><![CDATA[ \n]]><b/><![CDATA[a[b &amp; c", "(a(b)[a[b &amp; c])"},
      {"<![CDATA[x<y]]><a/>", "(![CDATA[[x<y])"},
      {"<a>x<![CDATA[", "(a[x])"},
      {"<a>x&l", "(a[x&l])"},
      {"<a x='open><b/>", "(a x=open><b/>)"},
  };
  for (const auto& [xml, expected] : cases) EXPECT_EQ(Show(Tree(xml)), expected) << xml;
}

TEST(Xml, FailsOnlyWithoutAnElement) {
  for (const char16_t* text : {u"", u"plain", u"</a>", u"<!-- <a/> -->", u"<!DOCTYPE a [<a/>", u"<"}) {
    const XMLNodePtr node = Tree("<old x='1'><child/></old>");
    EXPECT_EQ(ParseXml(node, text), E_INVALIDARG);
    // A failed parse still clears the node of its attributes and children and leaves only its
    // name.
    EXPECT_EQ(Show(node), "(old)");
  }
  size_t end = 0;
  EXPECT_EQ(ParseXml(CreateNode(u""), u" <a>x</a> <b/>", &end), S_OK);
  // The position just behind the first element, from which a caller could read on: one space, then
  // the eight characters of the element.
  EXPECT_EQ(end, 9u);
}

TEST(Xml, DecodesWholeEntitiesAndLeavesTheRest) {
  // Decoding is done once: "&amp;lt;" becomes "&lt;" and not "<".
  EXPECT_EQ(DecodeEntities(u"&lt;&gt;&amp;lt;&apos;&quot;&nbsp;&copy;&reg;"), u"<>&lt;'\" \u00A9\u00AE");
  EXPECT_EQ(DecodeEntities(u"&#65;&#065;&#x41;&#x10FFFF;&#10;"), u"AAA\U0010FFFF\n");
  // These stay as written. The last number is 2^32 + 65, which would pass for "A" if it wrapped in
  // 32 bits; 0x110000 is one past the highest code point.
  for (const std::u16string_view literal :
       {u"AT&T", u"&laquo;", u"&lt", u"&#;", u"&#x;", u"&#0;", u"&#65", u"&#6A;", u"&#x110000;", u"&#4294967361;"}) {
    EXPECT_EQ(ToUtf8(DecodeEntities(literal)), ToUtf8(literal));
  }
  EXPECT_EQ(XmlEscape(u"<&>'\"", true), u"&lt;&amp;&gt;&apos;&quot;");
}

TEST(Xml, LaysOutWhatItWrites) {
  // Indentation stops at 64 tabs. A value with both kinds of quote goes between double quotes,
  // with its own double quotes escaped. With inlineFormat, b and i stay within the line, but one
  // child of another kind puts the parent's content on separate lines.
  const struct {
    const char* xml;
    XmlLayout layout;
    std::string expected;
  } cases[] = {
      {"<a x=1><b/>t</a>", {.depth = XmlLayout::kOneLine}, "<a x='1'><b/>t</a>"},
      {"<a>1&lt;2 'q'</a>", {.depth = 1}, "\t<a>1&lt;2 'q'</a>"},
      {"<a>t<b><c/></b></a>", {}, "<a>\r\n\tt\r\n\t<b>\r\n\t\t<c/>\r\n\t</b>\r\n</a>"},
      {"<a/>", {.depth = 70}, Repeat("\t", 64) + "<a/>"},
      {"<a x='\"&amp;' y=\"'\" z='&apos;\"'/>", {}, "<a x='\"&amp;' y=\"'\" z=\"'&quot;\"/>"},
      {"<p>1<b>2</b>3</p>", {.inlineFormat = true}, "<p>1<b>2</b>3</p>"},
      {"<d>1<i x=1/><e x=1/>2</d>", {.inlineFormat = true}, "<d>\r\n\t1<i x='1'/>\r\n\t<e x='1'/>\r\n\t2\r\n</d>"},
  };
  for (const auto& [xml, layout, expected] : cases) EXPECT_EQ(ToUtf8(SaveXmlToText(Tree(xml), layout)), expected);

  // Removing x leaves two runs side by side, and a line break between them would change the text
  // when it is read again.
  const XMLNodePtr twoRuns = Tree("<a>1<x/>2</a>");
  RemoveNode(twoRuns, u"x");
  EXPECT_EQ(SaveXmlToText(twoRuns), u"<a>12</a>");
}

TEST(Xml, CutsOffDeepNesting) {
  XMLNodePtr node = Tree(Repeat("<a>", 100'000) + "text");
  // Elements below the limit are dropped, while the text inside them lands in the deepest one
  // kept.
  EXPECT_EQ(Show(node), Repeat("(a", kMaxNesting) + "[text]" + Repeat(")", kMaxNesting));
  EXPECT_EQ(Show(Tree(ToUtf8(SaveXmlToText(node)))), Show(node));
}

TEST(Xml, SurvivesDamagedText) {
  const auto parseAndWrite = [](std::u16string_view text) {
    const XMLNodePtr node = CreateNode(u"r");
    ParseXml(node, text);
    SaveXmlToText(node, {.inlineFormat = true});
  };
  const std::u16string fixture = ToUtf16(kFixture);
  // No result is compared: the test passes if reading and writing come through without a crash.
  ForEachMutation(fixture, parseAndWrite, {.count = 2000});
  for (auto end = fixture.begin(); end != fixture.end(); ++end) {
    // Holds just the characters of the prefix, so a read past the end leaves the allocation, where
    // a memory checker can notice it. A view into the fixture would hide it.
    const std::vector<char16_t> exactBlock(fixture.begin(), end);
    parseAndWrite({exactBlock.data(), exactBlock.size()});
  }
}

}  // namespace
}  // namespace drevo::test
