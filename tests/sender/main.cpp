// test-sender NAME source|pull: publishes one sender until its parent stops it.

#include <unistd.h>

#include <cstdlib>

#include "host/host.h"
#include "objects/remote/running_objects.h"
#include "platform/ipc/child_process.h"
#include "sender/sender.h"

using namespace drevo;

int main(int argc, char** argv) {
  if (argc != 3) return EXIT_FAILURE;
  RegisterHostClasses();
  const std::u16string name = ToUtf16(argv[1]);
  const ComPtr<IUnknown> sender = ViewOf(argv[2]) == "pull"
                                      ? MakeComObject<test::Sender<ISenderPull>>(name).As<IUnknown>()
                                      : MakeComObject<test::Sender<ISenderSource>>(name).As<IUnknown>();
  RunningObject published;
  if (Failed(published.Register(u"Kelvaro_MSender [" + name + u"]", sender)) || !SignalReadyToParent()) {
    return EXIT_FAILURE;
  }
  WaitForParent(getppid());
  // Without revoking, like a sender that has crashed.
  std::quick_exit(EXIT_SUCCESS);
}
