// A connection between two processes of one user, which take turns to send each other messages.
#pragma once

#include <optional>
#include <vector>

#include "platform/ipc/shared_memory.h"
#include "platform/sync/clock.h"

namespace drevo {

using ByteSpan = std::span<const uint8_t>;

/// A message's body goes through a socket and its bulk, such as pictures, through shared memory. After a failure the
/// channel is of no further use. One thread at a time, except for Shutdown.
class Channel {
 public:
  struct Message {
    ByteSpan body;
    ByteSpan bulk;
  };

  /// Takes over a connected Unix socket. Nothing when its peer belongs to another user.
  static std::optional<Channel> Over(Descriptor socket);

  uint32_t PeerProcessId() const { return peerProcessId_; }

  /// The pieces of `bulk` arrive joined.
  bool Send(ByteSpan body, std::span<const ByteSpan> bulk = {});
  /// Valid until the next Send or Receive. Nothing when the message is late, cut or malformed.
  std::optional<Message> Receive(Deadline deadline = Deadline::Never());
  /// Makes the calls under way, and all later ones, fail on both sides.
  void Shutdown();

 private:
  Channel(Descriptor socket, uint32_t peerProcessId) : socket_(std::move(socket)), peerProcessId_(peerProcessId) {}

  bool Write(ByteSpan bytes, const Descriptor* attached);
  bool Read(std::span<uint8_t> bytes, Deadline deadline);

  Descriptor socket_;
  uint32_t peerProcessId_;
  std::vector<uint8_t> body_;
  // Both serve message after message, for fresh pages cost more than the copy does.
  SharedMemory outgoing_;
  SharedMemory incoming_;
};

/// Waits until `socket` has bytes or has ended; false when the deadline passed first.
bool WaitUntilReadable(const Descriptor& socket, Deadline deadline);

}  // namespace drevo
