/*
 * Builds a tree from XML text in one pass. ParseXml empties the node, finds the first tag that can
 * serve as root and hands the rest to ReadElement, which recurses for child elements. All levels
 * shorten the same view of the text, so a parent reads on where its child stopped.
 */
#include "props/xml/reader.h"

#include "props/attribute_text.h"
#include "props/markup_text.h"
#include "props/props.h"
#include "props/xml/entities.h"
#include "props/xml/tokenizer.h"

namespace drevo {
namespace {

/// Line breaks and indentation by tabs around a run of text are layout; spaces belong to the text.
void AppendTextRun(XMLNodeImpl& node, std::u16string_view run) {
  while (!run.empty() && IsLineBlank(run.front())) run.remove_prefix(1);
  while (!run.empty() && IsLineBlank(run.back())) run.remove_suffix(1);
  node.AppendText(XmlUnescape(run));
}

void ReadAttributes(const XMLNodePtr& node, std::u16string_view text) {
  while (const std::optional<AttributePair> pair = TakeAttributePair(text)) {
    // Values are decoded only after the pairs are cut apart, or an escaped quote could end its own
    // value.
    Set(node, pair->name, DecodeEntities(pair->value), {.plainName = true});
  }
}

/// Fills `node` from its opening tag and from `text`, which is consumed up to the matching end tag. The root is
/// level 1.
void ReadElement(const XMLNodePtr& node, const XmlTag& opening, std::u16string_view& text, size_t level) {
  ReadAttributes(node, opening.inner);
  if (opening.kind == XmlTagKind::kEmpty) return;

  while (!text.empty()) {
    const XmlTag tag = XmlNextTag(text);
    // Comes before the switch, so text ahead of the end tag, or of the end of the input, is kept.
    if (tag.kind != XmlTagKind::kNameless) AppendTextRun(*node, tag.textBefore);
    switch (tag.kind) {
      case XmlTagKind::kStart:
      case XmlTagKind::kEmpty:
        if (level < kMaxNesting) ReadElement(node->AddNewChild(tag.name), tag, text, level + 1);
        break;
      case XmlTagKind::kEnd:
        // Other end tags are ignored: in `<a><b>x</a>`, b runs to the end of the text.
        if (tag.name == opening.name) return;
        break;
      case XmlTagKind::kCData: node->AppendText(FoldCData(tag.inner)); break;
      case XmlTagKind::kNameless:
      case XmlTagKind::kNone: break;
    }
  }
}

}  // namespace

HRESULT ParseXml(const XMLNodePtr& node, std::u16string_view text, size_t* end) {
  if (!node || node->IsText()) return E_INVALIDARG;
  node->Reset();

  const std::u16string_view document = text.substr(0, text.find(u'\0'));
  std::u16string_view rest = document;
  XmlTag root = XmlNextTag(rest);
  while (root.kind == XmlTagKind::kEnd || root.kind == XmlTagKind::kNameless) root = XmlNextTag(rest);
  if (root.kind == XmlTagKind::kNone) return E_INVALIDARG;

  node->SetName(root.name);
  if (root.kind == XmlTagKind::kCData) {
    node->AppendText(FoldCData(root.inner));
  } else {
    ReadElement(node, root, rest, 1);
  }
  // For `<a/> <b/>`, 9 characters less the 5 left gives 4.
  if (end) *end = document.size() - rest.size();
  return S_OK;
}

}  // namespace drevo
