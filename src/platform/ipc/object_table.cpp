/*
 * Publishes a process under a name in a folder of its user's own, where that user's other
 * processes find and reach it. An entry is a Unix socket and a name file that share a key. The
 * serving side goes through Publish, Accept and Withdraw, while a client lists by prefix and then
 * connects to an entry it picked. Entries left by dead processes go when a connection to them is
 * refused.
 */
#include "platform/ipc/object_table.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/com/errors.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

constexpr std::string_view kNameSuffix = ".name";
constexpr size_t kMaxNameBytes = 64 << 10;
constexpr auto kPauseWhenShortOfResources = 10ms;

HRESULT OpenFolder(Descriptor& folder) {
  const std::string runtime(ViewOf(std::getenv("XDG_RUNTIME_DIR")));
  // A process that has changed its user may still carry the variable of the first.
  const bool usable = runtime.starts_with('/') && faccessat(AT_FDCWD, runtime.c_str(), W_OK, AT_EACCESS) == 0;
  const std::string path = usable ? runtime + "/drevo-objects" : Format("/tmp/drevo-objects-%u", geteuid());
  // The result goes unread, since the folder may exist already; the checks on the opened
  // descriptor decide. Mode 0700 passes, 0750 does not.
  mkdir(path.c_str(), S_IRWXU);
  folder = Descriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!folder || fstat(folder.Get(), &status) != 0) return ResultFromErrno();
  return status.st_uid == geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0 ? S_OK : E_ACCESSDENIED;
}

/// Leads into the very folder that was checked, and fits the address of a socket however deep that lies.
std::string PathIn(const Descriptor& folder, std::string_view file) {
  return Format("/proc/self/fd/%d/", folder.Get()).append(file);
}

std::string NameFileOf(const std::string& key) { return std::string(key).append(kNameSuffix); }

// The name goes first: with only the socket gone, a later connect would fail with ENOENT, not
// ECONNREFUSED, and the name file would stay behind.
void RemoveEntry(const Descriptor& folder, const std::string& key) {
  unlinkat(folder.Get(), NameFileOf(key).c_str(), 0);
  unlinkat(folder.Get(), key.c_str(), 0);
}

/// A new socket on which `attach`, bind or connect, has succeeded; else none, and errno in `error`.
Descriptor OpenSocket(decltype(&connect) attach, const Descriptor& folder, const std::string& key, int& error) {
  sockaddr_un address{.sun_family = AF_UNIX};
  PathIn(folder, key).copy(address.sun_path, sizeof address.sun_path - 1);
  Descriptor opened(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const bool attached =
      opened && TEMP_FAILURE_RETRY(attach(opened.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address)) == 0;
  // Read before the return closes a failed socket, which could change errno.
  error = attached ? 0 : errno;
  return attached ? std::move(opened) : Descriptor();
}

/// An entry on which nobody listens is removed.
std::optional<Channel> Connect(const Descriptor& folder, const std::string& key) {
  int error = 0;
  Descriptor connected = OpenSocket(connect, folder, key, error);
  if (error == ECONNREFUSED) RemoveEntry(folder, key);
  return connected ? Channel::Over(std::move(connected)) : std::nullopt;
}

}  // namespace

HRESULT ListTableEntries(std::u16string_view prefix, std::vector<TableEntry>& entries) {
  Descriptor folder;
  if (const HRESULT result = OpenFolder(folder); Failed(result)) return result;
  const std::u16string path = ToUtf16(PathIn(folder, ""));
  for (const FolderEntry& file : ListFolder(path, ToUtf16(NameFileOf("*")))) {
    std::string key = ToUtf8(file.name);
    key.resize(key.size() - kNameSuffix.size());
    std::vector<uint8_t> text;
    if (Failed(ReadWholeFile(path + file.name, text, kMaxNameBytes))) continue;
    std::u16string name = ToUtf16(std::string(text.begin(), text.end()));
    // A live process is not disturbed for an entry that nobody asked for.
    const bool wanted = name.starts_with(prefix);
    // The key "4217-0000000A" leads to "/proc/4217". Where that is gone, an unwanted entry is
    // still connected to below, just so that a refusal removes it.
    if (!wanted && PathExists(ToUtf16("/proc/" + key.substr(0, key.find('-'))))) continue;
    if (const auto channel = Connect(folder, key); channel && wanted) {
      entries.push_back({std::move(name), std::move(key), channel->PeerProcessId()});
    }
  }
  return S_OK;
}

std::optional<Channel> ConnectToEntry(const TableEntry& entry) {
  Descriptor folder;
  if (Failed(OpenFolder(folder))) return std::nullopt;
  std::optional<Channel> channel = Connect(folder, entry.key);
  // Another process answering under this key since the listing counts as no connection.
  if (channel && channel->PeerProcessId() != entry.processId) return std::nullopt;
  return channel;
}

HRESULT TableListener::Publish(std::u16string_view name) {
  static std::atomic<uint32_t> serial = 0;
  Descriptor folder;
  if (const HRESULT result = OpenFolder(folder); Failed(result)) return result;
  int error = 0;
  // A socket file left by an earlier process with the same id makes bind fail, so the next serial
  // is tried: 4217-00000000, then 4217-00000001.
  do {
    key_ = Format("%d-%08X", getpid(), serial++);
    socket_ = OpenSocket(bind, folder, key_, error);
  } while (error == EADDRINUSE);
  if (!socket_) return ResultFromErrno(error);

  // The name comes last: an entry that has one and does not answer counts as dead.
  folder_ = std::move(folder);
  // With folder_ already set, Withdraw can remove the entry even if this or the writing of the
  // name fails.
  if (listen(socket_.Get(), SOMAXCONN) != 0) return ResultFromErrno();
  const std::string text = ToUtf8(name);
  return ReplaceFile(ToUtf16(PathIn(folder_, NameFileOf(key_))), std::vector<uint8_t>(text.begin(), text.end()));
}

// Blocks until a peer that Channel::Over accepts connects; others are dropped and the wait goes
// on. Withdraw ends it, since accept on a shut down socket fails with EINVAL.
std::optional<Channel> TableListener::Accept() {
  for (;;) {
    if (Descriptor connected{accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC)}) {
      if (auto channel = Channel::Over(std::move(connected))) return channel;
    } else if (errno == EINVAL || errno == EBADF) {
      return std::nullopt;
    } else {
      // With too many open files, say, the connection stays queued and accept would fail again at
      // once, so the pause prevents a busy loop.
      SleepFor(kPauseWhenShortOfResources);
    }
  }
}

void TableListener::Withdraw() {
  if (!folder_) return;
  // Emptying folder_ makes a second call do nothing. The entry goes before the socket is shut
  // down, so that new clients stop finding it first.
  RemoveEntry(std::exchange(folder_, {}), key_);
  shutdown(socket_.Get(), SHUT_RDWR);
}

}  // namespace drevo
