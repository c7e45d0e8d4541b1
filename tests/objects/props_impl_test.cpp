/*
 * Drives the property methods of IMPsPropsImpl through a small test object whose tree,
 * notifications and redirect target can be inspected. Most checks set values by path and then
 * compare a one-line listing of a node, so a wrong order, a stale name or a lost value shows up in
 * the text. The rest covers built-in names, declared options with their value lists, and handing
 * calls over to a target object.
 */
#include "objects/props_impl.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include "platform/com/com_object.h"
#include "props/schema.h"

namespace drevo {
namespace {

class Object final : public ComObject<IMPropsImpl> {
 public:
  using IMPropsImpl::PropsRoot;

  // Any result but S_OK reads as "(none)", so a test can tell a missing name from an empty value.
  std::string Value(const char16_t* name) {
    Bstr value;
    return GetValue(name, value.Put()) == S_OK ? ToUtf8(value.View()) : "(none)";
  }

  /// As "a=1 unset node/text".
  std::string List(const char16_t* path) {
    std::string list;
    Bstr name, value;
    int32_t index = 0, isNode = 0, count = 0;
    // The walk ends at the first index that is refused, so index is then the number of entries. A
    // null value prints the bare name, which is how a declared but unset option looks; a node
    // prints a slash and its text.
    for (; GetByIndex(path, index, name.Put(), value.Put(), &isNode) == S_OK; ++index) {
      list += (index ? " " : "") + ToUtf8(name.View()) + (isNode ? "/" : value.Get() ? "=" : "") + ToUtf8(value.View());
    }
    // GetCount is asked after the walk, so the walk itself can't depend on names that a count for
    // the same path collected first.
    if (Succeeded(GetCount(path, &count))) {
      EXPECT_EQ(count, index);
    }
    return list;
  }

  // While this is null the object answers from its own tree.
  ComPtr<IUnknown> target;
  std::u16string changes;

 private:
  ComPtr<IUnknown> GetPropsTarget() override { return target; }
  // Refusing one name lets a test see that the caller gets the error of the notification. The
  // change is recorded before the refusal.
  HRESULT OnPropertyChanged(std::u16string_view name, std::u16string_view value) override {
    changes.append(name).append(u"=").append(value);
    return name == u"refused" ? kErrBusy : S_OK;
  }
};

class Props : public testing::Test {
 protected:
  const ComPtr<Object> props = MakeComObject<Object>();
};

TEST_F(Props, ATextWithoutANameIsPairsAWordOrADocument) {
  EXPECT_EQ(props->SetValue(nullptr, u"a=1 b='x y'"), S_OK);
  EXPECT_EQ(props->SetValue(u"", u"word"), S_OK);
  EXPECT_EQ(props->SetValue(u"", u""), E_INVALIDARG);
  // The broken text fails as a whole: a stays 1 in the listing below.
  EXPECT_TRUE(Failed(props->SetValue(u"", u"a=2 <")));
  EXPECT_EQ(props->List(u""), "a=1 b=x y");
  EXPECT_EQ(props->PropsRoot()->GetText(), u"word");

  // A document replaces what was there, so a and b are gone. Its root name is dropped too: the
  // tree still prints as m-props.
  EXPECT_EQ(props->SetValue(u"", u"<other c='3'><child d='4'/></other>"), S_OK);
  EXPECT_EQ(props->List(nullptr), "c=3 child/");
  EXPECT_THAT(props->Value(nullptr), testing::StartsWith("<m-props c='3'>"));
}

TEST_F(Props, AValueBecomesANodeWhenSomethingIsSetBelowIt) {
  props->SetValue(u"a", u"5");
  props->SetValue(u"a::b", u"1");
  props->SetValue(u"n::x", u"2");
  // The 5 that a held as a plain value has become the text of node a, and n has no text at all.
  EXPECT_EQ(props->List(u""), "a/5 n/");
  // Names match without regard to case: this changes the text of a and adds no second entry.
  props->SetValue(u"A", u"6");
  EXPECT_EQ(props->Value(u"a"), "6");
  // A node without text answers with its attributes instead.
  EXPECT_EQ(props->Value(u"n"), " x='2'");
  EXPECT_EQ(props->Value(u"nothing"), "(none)");

  int32_t count = 0;
  EXPECT_EQ(props->GetCount(u"nothing", &count), E_INVALIDARG);
  EXPECT_EQ(props->GetByIndex(u"a", -1, nullptr, nullptr, nullptr), kErrBadIndex);
  EXPECT_EQ(props->Remove(u"nothing"), E_INVALIDARG);
  EXPECT_EQ(props->Remove(u"a::b"), S_OK);
  EXPECT_EQ(props->Remove(u"n"), S_OK);
  props->SetValue(u"c", u"7");
  // Plain values are listed before nodes, although c was set last. Node a stays a node after its
  // only child value is removed.
  EXPECT_EQ(props->List(u""), "c=7 a/6");
  props->Remove(u"_all_nodes_");
  EXPECT_EQ(props->List(u""), "c=7");
  props->Remove(u"_all_props_");
  EXPECT_EQ(props->List(u""), "");
}

TEST_F(Props, BuiltInNamesComeBeforeTheTree) {
  // Setting a built-in name doesn't change what is read back, in either case of letters.
  props->SetValue(u"dll-version", u"mine");
  EXPECT_EQ(props->Value(u"DLL-VERSION"), "1.0.0.0");
  EXPECT_EQ(props->Value(u"_process_pid_"), std::to_string(getpid()));
  EXPECT_THAT(props->Value(u"_process_name_"), testing::EndsWith("/objects_tests"));
  EXPECT_THAT(props->Value(u"dll-date"), testing::MatchesRegex("... .. 2... ..:..:.."));
}

TEST_F(Props, DeclaredOptionsAreListedPerNodeAndOfferTheirValues) {
  constexpr std::u16string_view kValues[] = {u"one", u"two three"}, kHelps[] = {u"first", u"second"};
  DeclareOptionValues(props->PropsRoot(), u"choice", kValues, kHelps, true);
  props->PropsRoot()->AddNewChild(u"node");
  DeclareOptionType(GetNode(props->PropsRoot(), u"node"), u"flag", u"bool");
  EXPECT_EQ(props->List(u""), "choice node/");
  // List calls GetByIndex for this node while the last count was made for the root. The node's own
  // option comes first, then the one declared at the root.
  EXPECT_EQ(props->List(u"node"), "flag choice") << "not the names that were counted last";

  int32_t count = 0, index = 0;
  Bstr value, help;
  EXPECT_EQ(props->ValuesGetCount(u"choice", &count), S_OK);
  EXPECT_EQ(count, 2);
  // Nothing has been chosen yet, which is S_FALSE and not an error; null outputs are accepted.
  EXPECT_EQ(props->ValuesGetCurrent(u"choice", &index, nullptr, nullptr), S_FALSE);
  // Two values are declared, so 2 is the first index past the end.
  EXPECT_EQ(props->ValuesSetByIndex(u"choice", 2), kErrBadIndex);
  EXPECT_EQ(props->ValuesSetByIndex(u"choice", 1), S_OK);
  EXPECT_EQ(props->changes, u"choice=two three");
  EXPECT_EQ(props->ValuesGetCurrent(u"choice", &index, value.Put(), help.Put()), S_OK);
  EXPECT_EQ(std::tuple(index, value.View(), help.View()), std::tuple(1, u"two three", u"second"));
  EXPECT_EQ(props->ValuesGetByIndex(u"choice", 0, value.Put(), help.Put()), S_OK);
  EXPECT_EQ(std::tuple(value.View(), help.View()), std::tuple(u"one", u"first"));
  EXPECT_EQ(props->GetInfo(u"choice", 1, value.Put()), S_OK);
  EXPECT_EQ(value.View(), u"option_fixed");
  EXPECT_EQ(props->List(u"_info_"), "choice=two three");
}

TEST_F(Props, ATargetAnswersInItsPlace) {
  const ComPtr<Object> target = MakeComObject<Object>();
  props->target = target.As<IUnknown>();
  // The error comes from the target's notification, yet the value is kept in the target's tree, as
  // the listing shows.
  EXPECT_EQ(props->SetValue(u"refused", u"1"), kErrBusy);
  EXPECT_EQ(props->List(u""), "refused=1");
  props->target = nullptr;
  // With the target gone the object's own tree is seen again, untouched, and its own notification
  // was never called.
  EXPECT_EQ(props->List(u""), "");
  EXPECT_EQ(props->changes, u"");
}

}  // namespace
}  // namespace drevo
