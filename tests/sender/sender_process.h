// The sender of sender.h in a process of its own.
#pragma once

#include <stdexcept>

#include "platform/ipc/child_process.h"
#include "platform/text/utf.h"

namespace drevo::test {

/// Published on return. `kind` is u"source" or u"pull".
struct SenderProcess : ChildProcess {
  SenderProcess(const std::u16string& name, const std::u16string& kind) {
    const std::u16string arguments[] = {ToUtf16(DREVO_SENDER_PATH), name, kind};
    if (Failed(Start(arguments)) || Failed(WaitUntilReady(1min))) throw std::runtime_error("cannot start the sender");
  }
};

}  // namespace drevo::test
