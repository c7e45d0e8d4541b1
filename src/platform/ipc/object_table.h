// The table of running objects, in which the processes of one user find each other by name. It is a folder that only
// the user can enter: $XDG_RUNTIME_DIR/drevo-objects, or else /tmp/drevo-objects-<user id>. An entry is a socket there,
// and a file beside it that holds the name, since names are too long and too free for the address of a socket.
#pragma once

#include <string>

#include "platform/ipc/channel.h"

namespace drevo {

struct TableEntry {
  std::u16string name;
  std::string key;  ///< Tells it from all other entries, even of the same name.
  uint32_t processId = 0;
};

/// Appends the entries whose names begin with `prefix`, heeding case. What dead processes have left is cleared away.
/// E_ACCESSDENIED when the folder is not the user's alone.
HRESULT ListTableEntries(std::u16string_view prefix, std::vector<TableEntry>& entries);

/// Nothing when the entry's process no longer listens.
std::optional<Channel> ConnectToEntry(const TableEntry& entry);

/// An entry of this process. Accept may wait on one thread while another withdraws it.
class TableListener {
 public:
  ~TableListener() { Withdraw(); }

  /// Once only.
  HRESULT Publish(std::u16string_view name);
  /// The next connection from a process of this user; nothing once the entry is withdrawn.
  std::optional<Channel> Accept();
  void Withdraw();

  const std::string& Key() const { return key_; }

 private:
  Descriptor folder_;  ///< Open while the entry stands.
  Descriptor socket_;
  std::string key_;
};

}  // namespace drevo
