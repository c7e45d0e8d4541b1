#include "platform/ipc/channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace drevo {
namespace {

constexpr size_t kMaxBodyBytes = 64 << 20;
constexpr size_t kMaxBulkBytes = INT32_MAX;

/// Comes before each body. It carries the sender's shared memory whenever that is new.
struct Header {
  uint32_t bodyBytes;
  uint32_t bulkBytes;
};

/// The arguments of sendmsg and recvmsg, with room for exactly one descriptor: the system closes any further ones.
struct Transfer {
  Transfer(const void* data, size_t size) : part{const_cast<void*>(data), size} {}

  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec part;
  msghdr header{.msg_iov = &part, .msg_iovlen = 1, .msg_control = control, .msg_controllen = CMSG_LEN(sizeof(int))};

  void Attach(const Descriptor* descriptor) {
    if (!descriptor) {
      header.msg_controllen = 0;
      return;
    }
    cmsghdr* const rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    const int number = descriptor->Get();
    std::memcpy(CMSG_DATA(rights), &number, sizeof number);
  }

  Descriptor TakeAttached() {
    const cmsghdr* const rights = CMSG_FIRSTHDR(&header);
    if (!rights || rights->cmsg_type != SCM_RIGHTS || rights->cmsg_len != CMSG_LEN(sizeof(int))) return {};
    int number = -1;
    std::memcpy(&number, CMSG_DATA(rights), sizeof number);
    return Descriptor(number);
  }
};

}  // namespace

bool WaitUntilReadable(const Descriptor& socket, Deadline deadline) {
  using std::chrono::milliseconds;
  pollfd watched{.fd = socket.Get(), .events = POLLIN};
  do {
    const milliseconds limit = std::chrono::ceil<milliseconds>(std::min<Ticks>(deadline.Remaining(), 1h));
    const int ready = poll(&watched, 1, static_cast<int>(limit.count()));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  } while (!deadline.HasPassed());
  return false;
}

std::optional<Channel> Channel::Over(Descriptor socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(socket.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid())
    return std::nullopt;
  return Channel(std::move(socket), peer.pid);
}

bool Channel::Send(ByteSpan body, std::span<const ByteSpan> bulk) {
  size_t bulkBytes = 0;
  for (const ByteSpan piece : bulk) bulkBytes += piece.size();
  if (body.size() > kMaxBodyBytes || bulkBytes > kMaxBulkBytes) return false;

  const bool grows = bulkBytes > outgoing_.Bytes().size();
  if (grows) outgoing_ = SharedMemory::Create(bulkBytes);
  if (bulkBytes > outgoing_.Bytes().size()) return false;
  uint8_t* next = outgoing_.Bytes().data();
  // By memcpy: std::ranges::copy goes byte by byte from a span into a pointer.
  for (const ByteSpan piece : bulk) {
    if (!piece.empty()) std::memcpy(next, piece.data(), piece.size());
    next += piece.size();
  }

  // In one piece, so that the peer wakes once.
  const Header header{static_cast<uint32_t>(body.size()), static_cast<uint32_t>(bulkBytes)};
  std::vector<uint8_t> whole(sizeof header + body.size());
  std::memcpy(whole.data(), &header, sizeof header);
  std::ranges::copy(body, whole.begin() + sizeof header);
  return Write(whole, grows ? &outgoing_.GetDescriptor() : nullptr);
}

std::optional<Channel::Message> Channel::Receive(Deadline deadline) {
  Header header{};
  if (!Read({reinterpret_cast<uint8_t*>(&header), sizeof header}, deadline)) return std::nullopt;
  if (header.bodyBytes > kMaxBodyBytes) return std::nullopt;
  body_.resize(header.bodyBytes);
  if (!Read(body_, deadline) || header.bulkBytes > incoming_.Bytes().size()) return std::nullopt;
  return Message{body_, incoming_.Bytes().first(header.bulkBytes)};
}

void Channel::Shutdown() { shutdown(socket_.Get(), SHUT_RDWR); }

bool Channel::Write(ByteSpan bytes, const Descriptor* attached) {
  while (!bytes.empty()) {
    Transfer transfer(bytes.data(), bytes.size());
    transfer.Attach(std::exchange(attached, nullptr));
    const ssize_t sent = TEMP_FAILURE_RETRY(sendmsg(socket_.Get(), &transfer.header, MSG_NOSIGNAL));
    if (sent <= 0) return false;
    bytes = bytes.subspan(sent);
  }
  return true;
}

bool Channel::Read(std::span<uint8_t> bytes, Deadline deadline) {
  while (!bytes.empty()) {
    if (!deadline.IsNever() && !WaitUntilReadable(socket_, deadline)) return false;
    Transfer transfer(bytes.data(), bytes.size());
    const ssize_t received = TEMP_FAILURE_RETRY(recvmsg(socket_.Get(), &transfer.header, MSG_CMSG_CLOEXEC));
    if (received <= 0) return false;
    if (Descriptor memory = transfer.TakeAttached()) incoming_ = SharedMemory::Map(std::move(memory));
    bytes = bytes.subspan(received);
  }
  return true;
}

}  // namespace drevo
