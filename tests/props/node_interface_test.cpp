/*
 * Exercises the COM interface of property nodes: attributes, copying, walking and changing the
 * tree, and the schema that describes options. Trees are built from XML or through the interface
 * itself, then compared in the short form of Show or by the returned status and text. Ask covers
 * the methods that return a text through their last argument and pairs that text with the HRESULT.
 * Several tests build up state step by step, so the order of their calls matters.
 */
#include <gtest/gtest.h>

#include "drevo/node.h"
#include "props/attribute_text.h"
#include "props/schema.h"
#include "props/tree_text.h"

namespace drevo::test {
namespace {

using Answer = std::pair<HRESULT, std::string>;

/// Calls a slot whose last argument receives a text. The slot must overwrite it, if only with null.
template <class Slot, class... Args>
Answer Ask(const XMLNodePtr& node, Slot slot, Args... args) {
  // Serves as a marker: if the slot leaves the output alone, this text appears in the answer and
  // the comparison fails.
  char16_t untouched[] = u"untouched";
  Bstr text;
  BSTR* out = text.Put();
  *out = untouched;
  const HRESULT result = (AsInterface(node).Get()->*slot)(args..., out);
  // An untouched output still points to the local array. Detach takes it away from the Bstr, whose
  // destructor would otherwise free memory that was never allocated as a BSTR.
  return {result, ToUtf8(*out == untouched ? text.Detach() : text.View())};
}

Answer Ok(const char* text) { return {S_OK, text}; }
Answer Nothing(HRESULT result) { return {result, ""}; }

TEST(NodeInterface, OneAddressServesAllInterfacesInSlotOrder) {
  const ComPtr<IMNode> node = AsInterface(Tree("<r/>"));
  EXPECT_EQ(node.As<IMNode>(), node);
  // Compares raw addresses, so a layout with a separate subobject for each interface would fail.
  EXPECT_EQ(static_cast<void*>(node.As<IMAttributes>().Get()), node.Get());
  EXPECT_EQ(static_cast<void*>(node.As<IUnknown>().Get()), node.Get());
  EXPECT_FALSE(node.As<IClassFactory>());

  // As a host written in C calls it.
  using TextSlot = HRESULT (*)(IMNode*, BSTR*);
  // The first word of the object points to its table of methods, and the object itself is passed
  // as the first argument. A host that works this way depends on the slot numbers, so a method
  // added in front of an existing one would break it.
  const TextSlot* slots = *reinterpret_cast<const TextSlot* const*>(node.Get());
  node->SetInt(u"a", 1);
  for (const auto& [slot, expected] : {std::pair{17, u" a='1'"}, {24, u"r"}, {38, u"<r a='1'/>"}}) {
    Bstr text;
    EXPECT_EQ(slots[slot](node.Get(), text.Put()), S_OK);
    EXPECT_EQ(text.View(), expected);
  }
  EXPECT_EQ(node->Reserved40(), E_NOTIMPL);
}

TEST(NodeInterface, SetsAndGetsAttributes) {
  const XMLNodePtr tree = CreateNode(u"r");
  const ComPtr<IMNode> node = AsInterface(tree);
  // Starts at -1 to show that the call stores a 0 even when it answers S_FALSE for a node without
  // attributes.
  int32_t number = -1;
  EXPECT_EQ(node->GetCount(&number), S_FALSE);
  EXPECT_EQ(number, 0);

  // Creates the nodes x and y on the way to the attribute.
  EXPECT_EQ(node->SetInt(u"x::y::limit", 5), S_OK);
  EXPECT_EQ(node->SetBool(u"b", 7), S_OK);
  EXPECT_EQ(node->SetDouble(u"d", 0.5), S_OK);
  EXPECT_EQ(node->SetString(u"s", nullptr), S_OK);
  EXPECT_EQ(node->SetString(nullptr, u"v"), E_INVALIDARG);
  // The status tells the two outcomes apart: S_FALSE when the text held a pair, S_OK when it held
  // none.
  EXPECT_EQ(node->SetFromText(u"x::gpu='1'", MergeMode::kKeep), S_FALSE);
  EXPECT_EQ(node->SetFromText(u"no pairs", MergeMode::kKeep), S_OK);
  EXPECT_EQ(node->SetFromText(nullptr, MergeMode::kKeep), E_INVALIDARG);
  EXPECT_EQ(Show(tree), "(r b=true d=0.5 s=(x gpu=1(y limit=5)))");

  EXPECT_EQ(Ask(tree, &IMNode::GetString, u"x::y::limit"), Ok("5"));
  EXPECT_EQ(Ask(tree, &IMNode::GetString, u"limit"), Nothing(kErrNotFound));
  // Positions follow the order of insertion among the node's own attributes: b, d, s. So 1 is d,
  // and 3 is past the end.
  EXPECT_EQ(Ask(tree, &IMNode::GetAt, 1, nullptr), Ok("0.5"));
  EXPECT_EQ(Ask(tree, &IMNode::GetAt, 3, nullptr), Nothing(kErrBadIndex));
  // Any conversion goes through the stored text, so the integer 5 reads as true.
  EXPECT_EQ(node->GetBool(u"x::y::limit", &number), S_OK);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(node->GetInt(u"absent", &number), kErrNotFound);
  // A failed read overwrites the 1 from the call before with 0.
  EXPECT_EQ(number, 0);
  EXPECT_EQ(node->GetDouble(u"d", nullptr), E_POINTER);

  EXPECT_EQ(node->Remove(u"x::gpu"), S_OK);
  EXPECT_EQ(node->Remove(u"x::gpu"), kErrNotFound);
  EXPECT_EQ(node->RemoveAll(), S_OK);
  // RemoveAll touches the attributes of this node alone, so limit stays on the node below.
  EXPECT_EQ(Show(tree), "(r(x(y limit=5)))");
}

TEST(NodeInterface, CopiesAttributes) {
  ComPtr<IMAttributes> source;
  // Asked for IMAttributes, Clone takes the attributes without the child, as the XML below shows.
  ASSERT_EQ(AsInterface(Tree("<s a='1' c::x='2' missing::x='3'><child/></s>"))->Clone(source.Put()), S_OK);
  // Copying a list onto itself in the mode that first drops the old attributes must not lose them.
  EXPECT_EQ(source->CopyFrom(source.Get(), MergeMode::kReplace), S_OK);
  EXPECT_EQ(source->CopyFrom(nullptr, MergeMode::kReplace), E_INVALIDARG);
  Bstr xml;
  source.As<IMNode>()->GetXml(xml.Put());
  EXPECT_EQ(ToUtf8(xml.View()), "<m_attributes a='1' c::x='2' missing::x='3'/>");

  // c::x reaches the child c in all three modes, and missing::x is dropped because the target has
  // no such child. kKeep leaves a, kOverwrite changes it but keeps z, and kReplace removes z as
  // well.
  for (const auto& [mode, expected] : {std::pair{MergeMode::kKeep, "(t a=old z=old(c x=2))"},
                                       {MergeMode::kOverwrite, "(t a=1 z=old(c x=2))"},
                                       {MergeMode::kReplace, "(t a=1(c x=2))"}}) {
    const XMLNodePtr target = Tree("<t a='old' z='old'><c/></t>");
    EXPECT_EQ(AsInterface(target)->CopyFrom(source.Get(), mode), S_OK);
    EXPECT_EQ(Show(target), expected);
  }
}

TEST(NodeInterface, WalksTheTree) {
  const XMLNodePtr tree = Tree("<r>text<attributes_info/><a><b>inner</b></a></r>");
  const ComPtr<IMNode> root = AsInterface(tree);
  int32_t count = 0;
  root->GetChildCount(&count);
  // Neither the text nor the attributes_info node counts as a child.
  EXPECT_EQ(count, 1);

  Bstr text;
  ComPtr<IMNode> a, b, other;
  ASSERT_EQ(root->GetChild(0, text.Put(), a.Put()), S_OK);
  EXPECT_EQ(text.View(), u"a");
  EXPECT_EQ(root->GetChild(1, nullptr, other.Put()), kErrBadIndex);
  // A single name is looked up among the direct children, so b needs its path, in which case does
  // not matter. The 0 means that nothing is created.
  EXPECT_EQ(root->FindChild(u"b", 0, nullptr), kErrNotFound);
  ASSERT_EQ(root->FindChild(u"A::B", 0, b.Put()), S_OK);
  EXPECT_EQ(Ask(GetNode(tree, u"a::b"), &IMNode::GetText), Ok("inner"));

  // The path leaves out the root's own name. Given a node, it starts below that node, and it is
  // null when the node is not an ancestor, as for the root seen from b.
  b->GetPath(text.Put(), nullptr);
  EXPECT_EQ(text.View(), u"a::b");
  b->GetPath(text.Put(), a.Get());
  EXPECT_EQ(text.View(), u"b");
  root->GetPath(text.Put(), b.Get());
  EXPECT_EQ(text.Get(), nullptr);
  EXPECT_EQ(b->GetParent(other.Put()), S_OK);
  EXPECT_EQ(other, a);
  EXPECT_EQ(root->GetParent(other.Put()), S_FALSE);
}

TEST(NodeInterface, ChangesTheTree) {
  const XMLNodePtr tree = CreateNode(u"props");
  const ComPtr<IMNode> root = AsInterface(tree);
  // With 0 the node keeps its own name and takes over attributes and children. At the end of this
  // test the 1 makes it take the name too, in lower case.
  EXPECT_EQ(root->LoadXml(u"<Doc x='1'><a y='2'><b/></a></Doc>", 0), S_OK);
  EXPECT_EQ(root->LoadXml(nullptr, 1), E_INVALIDARG);
  // Adds a second a instead of reusing the first.
  EXPECT_EQ(root->AddChild(u"a", u"second", nullptr), S_OK);
  // The 1 creates the missing nodes. Removing d afterwards leaves c behind, which is why the tree
  // below still shows it.
  EXPECT_EQ(root->FindChild(u"c::d", 1, nullptr), S_OK);
  EXPECT_EQ(root->RemoveChild(u"c::d"), S_OK);
  EXPECT_EQ(root->RemoveChild(u"c::d"), S_FALSE);
  EXPECT_EQ(root->RemoveChild(u""), E_INVALIDARG);
  EXPECT_EQ(root->SetName(u""), E_INVALIDARG);
  // Stored as plain characters, not parsed as markup.
  EXPECT_EQ(root->SetText(u"<t>"), S_OK);
  EXPECT_EQ(root->Detach(), S_FALSE);
  EXPECT_EQ(Show(tree), "(props x=1(a y=2(b))(a[second])(c)[<t>])");

  // GetNode returns the first of equal names, so after the Detach below the same lookup finds the
  // second.
  const XMLNodePtr first = GetNode(tree, u"a");
  ComPtr<IMNode> clone;
  ASSERT_EQ(AsInterface(first)->Clone(clone.Put()), S_OK);
  EXPECT_EQ(AsInterface(first)->Detach(), S_OK);
  // The detached node is left empty although it had y=2 and a child b. The clone was taken before
  // that and keeps its b.
  EXPECT_EQ(Show(first) + Show(GetNode(tree, u"a")), "(a)(a[second])");
  EXPECT_EQ(clone->FindChild(u"b", 0, nullptr), S_OK);
  EXPECT_EQ(clone->Detach(), S_FALSE);

  // With 0 the children and the text go but the attributes stay; with 1 the attributes go too and
  // just the name is left.
  root->Clear(0);
  EXPECT_EQ(Show(tree), "(props x=1)");
  root->Clear(1);
  EXPECT_EQ(Show(tree), "(props)");
  root->LoadXml(u"<Doc/>", 1);
  EXPECT_EQ(Show(tree), "(doc)");
}

TEST(Schema, DescribesDeclaredOptions) {
  constexpr std::u16string_view kLevels[] = {u"auto", u"low", u"high"};
  constexpr std::u16string_view kHelps[] = {u"Chosen by speed", u"Smallest"};
  const XMLNodePtr node = CreateNode(u"r");
  DeclareOptionValues(node, u"plain", kLevels, {}, false);
  DeclareOptionValues(node, u"level", kLevels, {}, false);
  // Declaring an option again replaces the first declaration, so its values are not listed twice.
  // There are two helps for three values, which leaves high without one.
  DeclareOptionValues(node, u"level", kLevels, kHelps, true);
  // Lets one option borrow values and helps from another, as the answers for same show.
  Set(DeclareOptionType(node, u"same", u"option"), u"select_from", u"level");
  ParseAttributes(DeclareOptionType(node, u"size", u"uint", u"Bytes"), u"default=4 min=1 max=9 dynamic=yes");

  using enum OptionInfo;
  const std::tuple<const char16_t*, OptionInfo, Answer> cases[] = {
      {u"plain", kValues, Ok("auto|low|high")},
      {u"plain", kType, Ok("option")},
      {u"level", kValues, Ok("auto|low|high|")},
      {u"level", kType, Ok("option_fixed")},
      {u"same", kValues, Ok("auto|low|high|")},
      {u"size", kHelp, Ok("Bytes")},
      {u"size", kMin, Ok("1")},
      {u"size", kMax, Ok("9")},
      {u"size", kDynamic, Ok("yes")},
      {u"size", kValues, Nothing(S_FALSE)},
      {u"undeclared", kType, Nothing(S_FALSE)},
      {u"size", OptionInfo{7}, Nothing(E_INVALIDARG)},
      {nullptr, kType, Nothing(E_INVALIDARG)},
  };
  // level, last declared with true, has the type option_fixed and a closing bar after its values,
  // while plain has neither. Undeclared options and missing details give S_FALSE; a null name or
  // an unknown kind is an invalid argument.
  for (const auto& [option, kind, expected] : cases) EXPECT_EQ(Ask(node, &IMNode::GetInfo, option, kind), expected);

  EXPECT_EQ(Ask(node, &IMNode::GetValueInfo, u"same", u"low", nullptr), Ok("Smallest"));
  // A value without a help still gives S_OK when its option has helps for others; an option
  // without any gives S_FALSE.
  EXPECT_EQ(Ask(node, &IMNode::GetValueInfo, u"level", u"high", nullptr), Nothing(S_OK));
  EXPECT_EQ(Ask(node, &IMNode::GetValueInfo, u"plain", u"low", nullptr), Nothing(S_FALSE));
  Set(node, u"level", u"low");
  Set(FindValueInfoNode(node, u"level", u""), u"kbps", 300);
  EXPECT_EQ(Ask(node, &IMNode::GetValueInfo, u"level", u"low", u"kbps"), Ok("300"));

  int32_t found = -1;
  // size has no value of its own, so its declared default 4 comes back with S_FALSE and found set
  // to 0. level was set to low above and therefore counts as found.
  EXPECT_EQ(Ask(node, &IMNode::GetStringOrDefault, u"size", &found), Answer(S_FALSE, "4"));
  EXPECT_EQ(found, 0);
  EXPECT_EQ(Ask(node, &IMNode::GetStringOrDefault, u"level", &found), Ok("low"));
  EXPECT_EQ(found, 1);
  EXPECT_EQ(Ask(node, &IMNode::GetSchemaAttr, u"size"), Nothing(S_FALSE));
}

TEST(Schema, IsInheritedFromTheParentOnly) {
  const XMLNodePtr root = Tree("<r><child own='1' extra='2'><grandchild/></child></r>");
  const XMLNodePtr child = GetNode(root, u"child");
  const XMLNodePtr grandchild = GetNode(child, u"grandchild");
  DeclareOptionType(root, u"inherited", u"bool");
  int32_t count = -1;
  // The declaration sits on the root, two levels up, and does not reach this node; it would reach
  // the child in between.
  EXPECT_EQ(AsInterface(grandchild)->GetInfoCount(&count), S_FALSE);
  EXPECT_EQ(Ask(grandchild, &IMNode::GetInfoName, 0), Nothing(kErrBadIndex));

  DeclareOptionType(child, u"own", u"int");
  EXPECT_EQ(AsInterface(child)->GetInfoCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  // By index the parent's declarations come first. EnumAttributeInfo below starts with the node's
  // own, then adds the inherited ones and last the attributes that have no declaration.
  EXPECT_EQ(Ask(child, &IMNode::GetInfoName, 0), Ok("inherited"));
  EXPECT_EQ(Ask(child, &IMNode::GetInfoName, 1), Ok("own"));
  // A negative index is an invalid argument, while one past the end is kErrBadIndex.
  EXPECT_EQ(Ask(child, &IMNode::GetInfoName, -1), Nothing(E_INVALIDARG));
  EXPECT_EQ(Ask(child, &IMNode::GetInfo, u"inherited", OptionInfo::kType), Ok("bool"));
  EXPECT_EQ(EnumAttributeInfo(child), (std::vector<std::u16string>{u"own", u"inherited", u"extra"}));

  // Cuts the node off from its parent's declarations, so own moves from index 1 to 0.
  Set(child, u"attributes_info::inherit", false);
  EXPECT_EQ(Ask(child, &IMNode::GetInfoName, 0), Ok("own"));
  EXPECT_EQ(Ask(child, &IMNode::GetInfo, u"inherited", OptionInfo::kType), Nothing(S_FALSE));
}

}  // namespace
}  // namespace drevo::test
