/*
 * Writes a tree depth first into one string. WriteXml puts out an element's tags and attributes
 * and passes children that include a named one to WriteMixedContent, which calls WriteXml again
 * for each element. The depth travels down with the calls and sets the tabs, while the flow of
 * each child decides where lines break.
 */
#include "props/xml/writer.h"

#include <algorithm>

#include "props/attribute_text.h"
#include "props/lineage.h"
#include "props/xml/entities.h"

namespace drevo {
namespace {

constexpr int kMaxIndent = 64;

/// How a node takes part in running text.
enum class Flow {
  kBlock,      ///< Stands on lines of its own.
  kLineBreak,  ///< Starts a line, on which the text goes on.
  kInline,     ///< Stays on the line.
};

bool HasNamedChild(const std::vector<XMLNodePtr>& children) {
  return std::ranges::any_of(children, [](const XMLNodePtr& child) { return child->HasName(); });
}

Flow IsTextFormatTag(const XMLNodeImpl& node) {
  constexpr std::u16string_view kInlineNames[] = {u"tab", u"i", u"b", u"u", u"p", u"font", u"span"};
  // A run of text has neither attributes nor children, so this test makes it inline.
  if (node.GetAttrCount() == 0 && !HasNamedChild(node.GetChildren())) return Flow::kInline;
  if (node.IsNamed(u"br")) return Flow::kLineBreak;
  return FindNameInList(node, kInlineNames) ? Flow::kInline : Flow::kBlock;
}

/// A negative depth writes neither line breaks nor tabs.
class XmlWriter {
 public:
  XmlWriter(std::u16string& out, bool inlineFormat) : out_(out), inlineFormat_(inlineFormat) {}

  void WriteXml(const XMLNodeImpl& node, int depth) {
    const std::u16string name = node.GetName();
    Indent(depth);
    out_.append(u"<").append(name);
    WriteAttributes(node);

    // One copy serves both the choice of layout and the writing, so the two agree even if another
    // thread changes the node meanwhile.
    const std::vector<XMLNodePtr> children = node.GetChildren();
    if (children.empty()) {
      out_ += u"/>";
      return;
    }
    out_ += u'>';
    if (HasNamedChild(children)) {
      WriteMixedContent(children, FlowOf(node) == Flow::kBlock, depth);
    } else {
      for (const XMLNodePtr& child : children) out_ += XmlEscape(child->GetText());
    }
    out_.append(u"</").append(name).append(u">");
  }

 private:
  Flow FlowOf(const XMLNodeImpl& node) const { return inlineFormat_ ? IsTextFormatTag(node) : Flow::kBlock; }

  void WriteAttributes(const XMLNodeImpl& node) {
    for (const auto& [name, text] : node.GetAttributes()) {
      out_.append(u" ").append(name).append(u"=");
      WriteQuotedValue(out_, EscapeAttributeValue(text));
    }
  }

  // Without inline format every child is a block: at depth 0, an element holding two empty ones
  // takes four lines, the inner two behind one tab each.
  void WriteMixedContent(const std::vector<XMLNodePtr>& children, bool inBlock, int depth) {
    // The cap keeps the sum from overflowing at a huge starting depth, and a negative depth stays
    // negative all the way down.
    const int deeper = depth < 0 ? depth : std::min(depth, kMaxIndent) + 1;
    // Set at the start of a block and after each block child, so that even a run of text then
    // begins a new line.
    bool lineIsClosed = inBlock;
    for (const XMLNodePtr& child : children) {
      const Flow flow = FlowOf(*child);
      const bool startsLine = lineIsClosed || flow != Flow::kInline;
      if (startsLine) BreakLine(depth);
      if (child->IsText()) {
        if (inBlock) Indent(deeper);
        out_ += XmlEscape(child->GetText());
      } else {
        WriteXml(*child, startsLine ? deeper : depth);
      }
      lineIsClosed = flow == Flow::kBlock;
    }
    if (inBlock) {
      BreakLine(depth);
      Indent(depth);
    }
  }

  void BreakLine(int depth) {
    if (depth >= 0) out_ += u"\r\n";
  }

  void Indent(int depth) { out_.append(std::clamp(depth, 0, kMaxIndent), u'\t'); }

  std::u16string& out_;
  const bool inlineFormat_;
};

}  // namespace

std::u16string SaveXmlToText(const XMLNodePtr& node, const XmlLayout& layout) {
  std::u16string xml;
  if (node && !node->IsText()) XmlWriter(xml, layout.inlineFormat).WriteXml(*node, layout.depth);
  return xml;
}

}  // namespace drevo
