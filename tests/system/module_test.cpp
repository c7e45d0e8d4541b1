#include <gtest/gtest.h>

#include "drevo/com_ptr.h"
#include "drevo/file.h"
#include "support/command.h"
#include "system/loaded_module.h"

namespace drevo::test {
namespace {

TEST(Module, ExportsItsFourEntryPointsAndNothingElse) {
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

  IClassFactory* const factory = first.Get();
  factory->LockServer(1);
  first = second = nullptr;
  EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
  factory->LockServer(0);
  EXPECT_EQ(Module().canUnloadNow(), S_OK);
}

TEST(Module, RegistersAndUnregistersItsClass) {
  const Path store = Path(getenv("XDG_CONFIG_HOME")) / "drevo/registry";
  const std::string entry =
      "[HKEY_CLASSES_ROOT\\CLSID\\{D6FC798C-B43E-43EB-B135-5F87CF93B984}\\InprocServer32]\n=text:" +
      std::filesystem::canonical(DREVO_MODULE_PATH).string() + "\nThreadingModel=text:Free\n";
  WriteBytes(store, AsBytes("not \xFF a registry"));

  ASSERT_EQ(Module().registerServer(), S_OK);
  EXPECT_NE(ReadText(store).find(entry), std::string::npos) << ReadText(store);
  ASSERT_EQ(Module().unregisterServer(), S_OK);
  EXPECT_EQ(ReadText(store), "[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\CLSID]\n");
}

}  // namespace
}  // namespace drevo::test
