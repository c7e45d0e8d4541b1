// Quorel.exe, the server in which a reader with the option "external_process" does its reading. The module starts it:
//
//   Quorel.exe CLASS CLIENT_PROCESS_ID MODULE_PATH

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/platform_service.h"
#include "core/value/value_text.h"
#include "drevo/module.h"
#include "objects/remote/running_objects.h"
#include "objects/remote/server_process.h"
#include "platform/os/process.h"
#include "platform/os/shared_library.h"
#include "platform/text/utf.h"

using namespace drevo;

namespace {

/// A client that has died cannot kill a server whose decoder hangs, so an alarm does.
constexpr unsigned kSecondsToClose = 3;

/// Its pictures are made where the client can be lent them, so that they reach it without a copy.
ComPtr<ISxReader> CreateReader(const SharedLibrary& module, const GUID& clsid) {
  const auto getClassObject = module ? module.Find<decltype(DllGetClassObject)>("DllGetClassObject") : nullptr;
  ComPtr<IClassFactory> factory;
  ComPtr<ISxReader> reader;
  if (getClassObject && Succeeded(getClassObject(clsid, IClassFactory::kIid, factory.PutVoid()))) {
    if (const auto lending = Query<IPictureLending>(factory.Get())) lending->LendPicturesToOtherProcesses();
    factory->CreateInstance(nullptr, ISxReader::kIid, reader.PutVoid());
  }
  return reader;
}

int Serve(const GUID& clsid, uint32_t client, std::u16string_view modulePath) {
  const SharedLibrary module(modulePath);
  const ComPtr<ISxReader> reader = CreateReader(module, clsid);
  RunningObject published;
  if (Failed(published.Register(ServerObjectName(clsid, CurrentProcessId()), reader, client))) return EXIT_FAILURE;
  if (!SignalReadyToParent()) return EXIT_FAILURE;

  WaitForParent(client);
  alarm(kSecondsToClose);
  published.Revoke();
  reader->Close();
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const int client = argc == 4 ? std::atoi(argv[2]) : 0;
  if (client <= 0) {
    std::fputs("Quorel.exe is started by libDrevoFFM.so for the option \"external_process\".\n", stderr);
    return EXIT_FAILURE;
  }
  // A call may still be under way, so nothing that it uses is torn down.
  std::quick_exit(Serve(ParseGuidText(ToUtf16(argv[1])), client, ToUtf16(argv[3])));
}
