/*
 * Checks the built module from the outside: its exported symbols, the lifetime of its class
 * factory, what registration leaves in the registry store, and the options its player object
 * declares. The first three tests work on the module's entry points or its binary. The last one
 * parses the Markdown tables into a map by option name, then walks the live property list and
 * looks up each declared option there.
 */
#include <gmock/gmock.h>

#include <map>
#include <regex>
#include <sstream>

#include "drevo/com_ptr.h"
#include "drevo/file.h"
#include "drevo/node.h"
#include "support/command.h"
#include "support/scratch.h"
#include "system/host.h"
#include "system/loaded_module.h"

namespace drevo::test {
namespace {

TEST(Module, ExportsItsFourEntryPointsAndNothingElse) {
  // nm sorts by name unless told otherwise, so the whole output can be compared as one string and
  // an extra export fails as surely as a lost one.
  EXPECT_EQ(CommandOutput("nm --dynamic --defined-only --just-symbols " + Quote(DREVO_MODULE_PATH)),
            "DllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n");
}

TEST(Module, HasOneFactoryThatKeepsItInUse) {
  ComPtr<IClassFactory> first, second;
  EXPECT_EQ(Module().getClassObject(CLSID_PlatformService, IClassFactory::kIid, first.PutVoid()),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(Module().getClassObject(CLSID_DrevoFFM_I, IDrevo::kIid, first.PutVoid()), E_NOINTERFACE);
  ASSERT_EQ(Module().getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, first.PutVoid()), S_OK);
  ASSERT_EQ(Module().getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, second.PutVoid()), S_OK);
  EXPECT_EQ(first, second);

  // Holds no reference of its own: once both smart pointers are cleared, the server lock alone has
  // to make canUnloadNow answer S_FALSE.
  IClassFactory* const factory = first.Get();
  factory->LockServer(1);
  first = second = nullptr;
  EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
  factory->LockServer(0);
  EXPECT_EQ(Module().canUnloadNow(), S_OK);
}

TEST(Module, RegistersAndUnregistersItsClass) {
  // XDG_CONFIG_HOME must be set, and the store below it is overwritten.
  const Path store = Path(getenv("XDG_CONFIG_HOME")) / "drevo/registry";
  const std::string entry =
      "[HKEY_CLASSES_ROOT\\CLSID\\{D6FC798C-B43E-43EB-B135-5F87CF93B984}\\InprocServer32]\n=text:" +
      std::filesystem::canonical(DREVO_MODULE_PATH).string() + "\nThreadingModel=text:Free\n";
  // Registration has to succeed over a store that can't be parsed; the byte 0xFF never occurs in
  // valid UTF-8.
  WriteBytes(store, AsBytes("not \xFF a registry"));

  ASSERT_EQ(Module().registerServer(), S_OK);
  EXPECT_NE(ReadText(store).find(entry), std::string::npos) << ReadText(store);
  ASSERT_EQ(Module().unregisterServer(), S_OK);
  // The class key goes with its subkeys while the parent keys stay, and the exact match also shows
  // that the earlier garbage is gone.
  EXPECT_EQ(ReadText(store), "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\CLSID]\n");
}

/// The type and default columns of every option that a table of docs/options.md describes, by name, without their
/// backticks.
struct DocumentedOption {
  std::string type, fallback;
};

std::map<std::string, DocumentedOption> DocumentedOptions() {
  std::map<std::string, DocumentedOption> options;
  std::istringstream text(ReadText(DREVO_OPTIONS_DOC));
  // The first cell must open with a backtick, which skips header and separator rows. From "| `a`,
  // `b` | `int` | `5` |" both a and b get type " int " and default " 5 ", spaces kept.
  const std::regex row(R"(^\| (`[^|]+)\|([^|]*)\|([^|]*)\|)"), name("`([^`]+)`"), quote("`");
  for (std::string line; std::getline(text, line);) {
    std::smatch cells;
    if (!std::regex_search(line, cells, row)) continue;
    // A named copy, because the regex iterator below points into this string.
    const std::string names = cells[1];
    const DocumentedOption documented = {std::regex_replace(cells[2].str(), quote, ""),
                                         std::regex_replace(cells[3].str(), quote, "")};
    for (std::sregex_iterator each(names.begin(), names.end(), name), end; each != end; ++each) {
      options[(*each)[1]] = documented;
    }
  }
  return options;
}

// Compares whole words, so "0" is not found in "10, 20" but "20" is.
bool StatesValue(const std::string& cell, const std::string& value) {
  std::istringstream words(std::regex_replace(cell, std::regex(","), " "));
  for (std::string word; words >> word;) {
    if (word == value) return true;
  }
  return false;
}

// The status is dropped; callers take empty text to mean that the option declares nothing of that
// kind.
std::string Info(IMProps& props, const std::u16string& name, OptionInfo kind) {
  Bstr text;
  props.GetInfo(name.c_str(), static_cast<int32_t>(kind), text.Put());
  return Narrow(text.View());
}

// Every option that the file object declares has a row in docs/options.md, whose type states the range where it has
// both ends and whose default is the one declared, and what a new object writes into its tree for it is that default.
TEST(Module, DocumentsEveryOptionThatItDeclaresWithItsRangeAndDefault) {
  const std::map<std::string, DocumentedOption> documented = DocumentedOptions();
  Host host;
  IMProps& props = *host.playerProps;
  int32_t count = 0;
  ASSERT_EQ(props.GetCount(u"", &count), S_OK);
  int declared = 0;
  for (int32_t i = 0; i < count; ++i) {
    Bstr name, value;
    int32_t isNode = 0;
    ASSERT_EQ(props.GetByIndex(u"", i, name.Put(), value.Put(), &isNode), S_OK);
    const std::u16string wide(name.View());
    if (isNode || Info(props, wide, OptionInfo::kType).empty()) continue;
    ++declared;
    const std::string option = Narrow(wide);
    SCOPED_TRACE(option);
    const auto row = documented.find(option);
    if (row == documented.end()) {
      ADD_FAILURE() << "not in docs/options.md";
      // Carrying on lets one run report every undocumented option.
      continue;
    }
    const std::string min = Info(props, wide, OptionInfo::kMin), max = Info(props, wide, OptionInfo::kMax);
    // With ends 1 and 10 the type cell must contain "1 to 10"; a range open at one end is not
    // checked.
    if (!min.empty() && !max.empty()) {
      EXPECT_THAT(row->second.type, testing::HasSubstr(min + " to " + max));
    }
    const std::string fallback = Info(props, wide, OptionInfo::kDefault);
    if (fallback.empty()) continue;
    EXPECT_TRUE(StatesValue(row->second.fallback, fallback))
        << "declared " << fallback << ", documented " << row->second.fallback;
    // A null string means no value to compare, whereas an empty but non-null one is still held to
    // the default.
    if (value.Get()) {
      EXPECT_EQ(Narrow(value.View()), fallback) << "written by a new object";
    }
  }
  // Keeps the test from passing when the loop finds few or no options.
  EXPECT_GT(declared, 100);
}

}  // namespace
}  // namespace drevo::test
