/*
 * Tests nodes directly: enumeration, renaming, runs of text, removal, parent links and lifetime,
 * then merging and copying of trees, and finally use from several threads. The single-threaded
 * tests mostly compare the text from Show. The threaded ones meet at a barrier before each tree,
 * so that the threads work on the same tree at the same moment, and check the state that must hold
 * whatever the order was.
 */
#include "props/xml_node.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "platform/com/module_lock.h"
#include "props/copy.h"
#include "props/lineage.h"
#include "props/tree_text.h"
#include "props/xml/writer.h"

namespace drevo::test {
namespace {

constexpr std::u16string_view kA[] = {u"a"};
constexpr std::u16string_view kAB[] = {u"a", u"b"};
// Differs from the "b" in the trees only by case, to show which comparisons heed case and which do
// not.
constexpr std::u16string_view kUpperB[] = {u"B"};

TEST(Node, EnumerationSkipsTextAndTheSchema) {
  const XMLNodePtr root = Tree("<r>t<a/><b/></r>");
  root->AddNewChild(u"Attributes_Info", std::nullopt, 0);
  // The count includes the text and the schema node, whereas GetChildAt counts past both: a is 0
  // and b is 1.
  EXPECT_EQ(root->GetChildCount(), 4);
  EXPECT_EQ(Show(root->GetChildAt(1)), "(b)");
  EXPECT_FALSE(root->GetChildAt(2) || root->GetChildAt(-1));
  // A list passed in takes the place of the default exclusions, so the schema node is no longer
  // skipped.
  EXPECT_EQ(Show(root->GetChildAt(0, kA)), "(Attributes_Info)");
  // GetChild answers an index outside the range with the last child, and gives null only when
  // there are no children.
  EXPECT_EQ(Show(root->GetChild(-1)) + Show(root->GetChild(4)), "(b)(b)");
  EXPECT_FALSE(CreateNode(u"leaf")->GetChild(0));
}

TEST(Node, ARenamedChildIsFoundUnderItsNewName) {
  const XMLNodePtr root = Tree("<r><a/><b/></r>");
  const XMLNodePtr child = root->GetChild(0);
  // Setting the name a node already has reports false, as nothing changed.
  EXPECT_FALSE(child->SetName(u"a"));
  EXPECT_TRUE(child->SetName(u"B"));
  EXPECT_FALSE(GetNode(root, u"a"));
  EXPECT_EQ(GetNode(root, u"b"), child);
}

TEST(Node, TextGathersInRuns) {
  const XMLNodePtr node = Tree("<r><a/></r>");
  EXPECT_FALSE(node->AppendText(u""));
  node->AppendText(u"x");
  node->AppendText(u"y");
  EXPECT_EQ(Show(node), "(r(a)[xy])");
  node->AddNewChild(u"b");
  node->AppendText(u"z");
  // Replaces the first run of text and leaves the later one alone.
  node->SetNodeText(u"first");
  EXPECT_EQ(Show(node), "(r(a)[first](b)[z])");
  // The index counts runs of text, not children: 1 is "z", and 2 is past the end and gives empty
  // text.
  EXPECT_EQ(node->GetChildText(1) + node->GetChildText(2), u"z");
}

TEST(Node, RemovingAnElementJoinsOnlyInnerRunsOfText) {
  // Two runs join only if both have another child on their outer side. In the second row "1" is
  // the first child and in the third "2" is the last, so they stay apart.
  const std::pair<const char*, const char*> cases[] = {
      {"<r><a/>1<x/>2<b/></r>", "(r(a)[12](b))"},
      {"<r>1<x/>2<b/></r>", "(r[1][2](b))"},
      {"<r><a/>1<x/>2</r>", "(r(a)[1][2])"},
  };
  for (const auto& [xml, expected] : cases) {
    const XMLNodePtr root = Tree(xml);
    RemoveNode(root, u"x");
    EXPECT_EQ(Show(root), expected);
  }
}

TEST(Node, RemovesAttributesByLists) {
  const auto left = [](std::optional<NameList> names, NameList keep) {
    const XMLNodePtr node = Tree("<r a='1' b='2' c='3'/>");
    node->RemoveAttributesExcept(names, keep);
    return Show(node);
  };
  EXPECT_EQ(left(kAB, kA), "(r a=1 c=3)");
  // The two lists are compared with case, so "B" is not protected by the "b" to keep; the removal
  // itself ignores case and takes b.
  EXPECT_EQ(left(kUpperB, kAB), "(r a=1 c=3)");
  EXPECT_EQ(left(std::nullopt, kAB), "(r a=1 b=2)");
  EXPECT_EQ(left(std::nullopt, {}), "(r)");
  // An empty list names nothing to remove, unlike an absent one, which stands for all attributes.
  EXPECT_EQ(left(NameList(), {}), "(r a=1 b=2 c=3)");
}

TEST(Node, KnowsItsLineageAndOutlivesIt) {
  XMLNodePtr root = Tree("<r><a><a.1><c x='1'/></a.1></a><d/></r>");
  const XMLNodePtr a = GetNode(root, u"a");
  XMLNodePtr c = GetNode(a, u"a.1::c");
  EXPECT_EQ(GetPath(c), u"a::a.1::c");
  EXPECT_EQ(GetAttributeNameByIndex(c, 0, a.Get()), u"a.1::c::x");
  EXPECT_EQ(FindAncestor(*c, u"A"), a);
  EXPECT_FALSE(FindAncestor(*c, u"c"));
  EXPECT_FALSE(FindNameInList(*c->GetParent(), kAB));
  // With a separator, a listed name may match just the part before it: "a.1" matches "a" and
  // leaves "1".
  EXPECT_EQ(FindNameInList(*c->GetParent(), kAB, u'.').value().rest, u"1");

  // SetParent returns the former parent, which has lost its only child.
  EXPECT_EQ(Show(c->SetParent(GetNode(root, u"d"), true)), "(a.1)");
  EXPECT_EQ(GetPath(c), u"d::c");
  root = nullptr;
  // A child does not keep its parent alive. The variables still hold a and c, and their links are
  // cleared when the parents go.
  EXPECT_FALSE(a->GetParent() || c->GetParent());
}

TEST(Node, KeepsTheModuleInUse) {
  XMLNodePtr root = Tree("<r><a/>text</r>");
  EXPECT_TRUE(IsModuleLocked());
  // The module is released only with the last node, so a node still held anywhere else in the
  // process would fail this check.
  root = nullptr;
  EXPECT_FALSE(IsModuleLocked());
}

TEST(Copy, MergesByModeAndFilter) {
  // The count tells how many items passed the filter, not how many changed: kKeep gives 3 although
  // a stays old. With both lists, include rescues a name from exclude: a and c pass, b does not.
  // An empty list of children lets all elements through, but no text.
  const struct {
    MergeMode mode;
    MergeFilter filter;
    const char* expected;
    int count;
  } cases[] = {
      {MergeMode::kKeep, {}, "(t a=old z=old b=2 c=3)", 3},
      {MergeMode::kOverwrite, {}, "(t a=1 z=old b=2 c=3)", 3},
      {MergeMode::kReplace, {}, "(t a=1 b=2 c=3)", 3},
      {MergeMode::kReplace, {.include = kA}, "(t a=1)", 1},
      {MergeMode::kReplace, {.exclude = kUpperB}, "(t a=1 b=2 c=3)", 3},
      {MergeMode::kReplace, {.include = kA, .exclude = kAB}, "(t a=1 c=3)", 2},
      {MergeMode::kReplace, {.include = kA, .children = kUpperB}, "(t a=1(b a=4))", 2},
      {MergeMode::kReplace, {.include = kA, .children = NameList()}, "(t a=1(b a=4)(d a=5))", 3},
  };
  const XMLNodePtr source = Tree("<s a='1' b='2' c='3'><b a='4'/>text<d a='5'/></s>");
  for (const auto& [mode, filter, expected, count] : cases) {
    const XMLNodePtr target = Tree("<t a='old' z='old'/>");
    EXPECT_EQ(MergeAttributes(source, target, mode, filter), count) << expected;
    EXPECT_EQ(Show(target), expected);
  }
}

TEST(Copy, CopiesTreesButNeverOntoThemselves) {
  const XMLNodePtr source = Tree("<s x='1'>t<a/><c><a/><d y='2'>u</d></c></s>");
  const XMLNodePtr target = Tree("<t x='old'><gone/></t>");
  // The exclusion works at each depth, so the a inside c is left out too. Even under kKeep the
  // target's former children are replaced.
  EXPECT_EQ(CopyTo(source, target, {.mode = MergeMode::kKeep, .excludeChildren = kA}), 2);
  EXPECT_EQ(Show(target), "(t x=old[t](c(d y=2[u])))");

  EXPECT_EQ(CopyTo(source, source), -1);
  // The first child is a run of text, which cannot be the source of a copy.
  EXPECT_EQ(CopyTo(source->GetChild(0), target), -1);
  EXPECT_EQ(MergeAttributes(source, source, MergeMode::kReplace), -1);
  EXPECT_EQ(Show(CloneNode(source)), "(s x=1[t](a)(c(a)(d y=2[u])))");
}

template <class Work>
void RunOnEightThreads(Work work) {
  constexpr int kThreads = 8;
  // Declared before the threads, so that it is destroyed after they have joined. Each thread has
  // to arrive equally often, or the others wait forever.
  std::barrier<> together(kThreads);
  std::vector<std::jthread> threads;
  for (int id = 0; id < kThreads; ++id) threads.emplace_back([&, id] { work(id, together); });
}

TEST(NodeThreads, EightThreadsShareOneTree) {
  std::vector<XMLNodePtr> trees(100);
  for (XMLNodePtr& tree : trees) tree = CreateNode(u"r");

  RunOnEightThreads([&](int id, std::barrier<>& together) {
    const std::u16string own = u"info::thread" + std::u16string(1, u'0' + id);
    for (const XMLNodePtr& tree : trees) {
      together.arrive_and_wait();
      Set(tree, own, id);
      Set(tree, u"info::shared", id + 0.5);
      // The largest value written is 7.5, which reads as 7; a lost attribute would give the
      // fallback, 99.
      EXPECT_LT(Get(tree, u"info::shared", 99), 8);
      const XMLNodePtr leaf = GetOrCreateNode(tree, u"work::leaf");
      leaf->SetName(own.substr(6));
      leaf->AppendText(GetPath(leaf));
      SaveXmlToText(CloneNode(tree));
      // Another thread may have detached or released the parent already, so it has to be checked
      // for null.
      if (const XMLNodePtr work = leaf->GetParent()) AsInterface(work)->Detach();
    }
  });

  for (const XMLNodePtr& tree : trees) {
    // Eight attributes of the threads' own and the shared one make nine. A second info node would
    // mean that two threads had each created one.
    EXPECT_EQ(GetNode(tree, u"info")->GetAttrCount(), 9);
    EXPECT_FALSE(FindNthNode(tree, u"info", 1));
  }
}

TEST(NodeThreads, ChildrenReachForAParentThatIsBeingReleased) {
  std::vector<XMLNodePtr> roots;
  std::vector<XMLNodePtr> leaves;
  for (int i = 0; i < 200; ++i) {
    // The siblings keep the dying parent busy before it comes to the leaf.
    roots.push_back(Tree("<r>" + Repeat("<sibling/>", 30) + "<leaf/></r>"));
    leaves.push_back(GetNode(roots.back(), u"leaf"));
  }
  RunOnEightThreads([&](int id, std::barrier<>& together) {
    for (size_t i = 0; i < roots.size(); ++i) {
      together.arrive_and_wait();
      // Drops the last reference to the root while the other threads ask the leaf for its path.
      // Only this thread touches the element of roots; the others read the leaves alone.
      if (id == 0) roots[i] = nullptr;
      for (int attempt = 0; attempt < 20; ++attempt) GetPath(leaves[i]);
    }
  });
  for (const XMLNodePtr& leaf : leaves) EXPECT_FALSE(leaf->GetParent());
}

}  // namespace
}  // namespace drevo::test
