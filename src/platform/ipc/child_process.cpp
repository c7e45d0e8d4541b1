#include "platform/ipc/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/com/errors.h"
#include "platform/ipc/channel.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

/// Where the child finds its end of the lifeline.
constexpr int kLifeline = STDERR_FILENO + 1;
constexpr auto kParentCheckInterval = 500ms;

/// What sets the child apart from its parent: none of its files, its blocked or ignored signals, or its Ctrl-C.
struct SpawnSettings {
  explicit SpawnSettings(const Descriptor& lifeline) {
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, lifeline.Get(), kLifeline);
    posix_spawn_file_actions_addclosefrom_np(&files, kLifeline + 1);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
  }

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
};

/// False when the other end has closed.
bool ReadSignal(const Descriptor& lifeline) {
  char signal = 0;
  return recv(lifeline.Get(), &signal, 1, MSG_DONTWAIT) == 1;
}

}  // namespace

HRESULT ChildProcess::Start(std::span<const std::u16string> arguments) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return ResultFromErrno();
  lifeline_ = Descriptor(ends[0]);
  const Descriptor childsEnd(ends[1]);

  std::vector<std::string> texts;
  for (const std::u16string& argument : arguments) texts.push_back(ToUtf8(argument));
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  const SpawnSettings settings(childsEnd);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], &settings.files, &settings.attributes, argv.data(), environ) != 0) {
    return kErrFileNotFound;
  }
  id_ = child;
  return S_OK;
}

HRESULT ChildProcess::WaitUntilReady(Deadline deadline) {
  if (!WaitUntilReadable(lifeline_, deadline)) return kErrTimeout;
  return ReadSignal(lifeline_) ? S_OK : kErrServerEnded;
}

void ChildProcess::Stop(Deadline deadline) {
  if (id_ == 0) return;
  std::call_once(stopped_, [&] {
    shutdown(lifeline_.Get(), SHUT_WR);
    while (WaitUntilReadable(lifeline_, deadline) && ReadSignal(lifeline_)) continue;
    // A host that reaps all children may have taken this one, and its id may be another's by now.
    if (waitpid(id_, nullptr, WNOHANG) != 0) return;
    kill(id_, SIGKILL);
    TEMP_FAILURE_RETRY(waitpid(id_, nullptr, 0));
  });
}

bool SignalReadyToParent() { return send(kLifeline, "", 1, MSG_NOSIGNAL) == 1; }

void WaitForParent(uint32_t parentId) {
  // The lifeline itself stays open to the very end, which is how the parent learns of that.
  const Descriptor lifeline(dup(kLifeline));
  // A fork of the parent holds the other end too, so its closing cannot be relied on.
  while (!WaitUntilReadable(lifeline, kParentCheckInterval) && static_cast<uint32_t>(getppid()) == parentId) continue;
}

}  // namespace drevo
