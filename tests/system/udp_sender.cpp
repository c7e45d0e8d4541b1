/*
 * Reads a file into memory and paces it out as UDP datagrams to a loopback port from a background
 * thread, with helpers that pick the port and build the receiving URL.
 */
#include "system/udp_sender.h"

#include <netinet/in.h>
#include <unistd.h>

#include <stdexcept>

namespace drevo::test {
namespace {

struct LoopbackSocket {
  explicit LoopbackSocket(int port) : address{AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}} {}
  ~LoopbackSocket() { close(descriptor); }
  sockaddr* Address() { return reinterpret_cast<sockaddr*>(&address); }

  const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address;
  socklen_t size = sizeof address;
};

void Send(std::stop_token stop, const Bytes& stream, int port, std::chrono::duration<double> duration) {
  constexpr size_t kDatagram = 7 * 188;
  LoopbackSocket socket(port);
  for (size_t at = 0; at < stream.size() && !stop.stop_requested(); at += kDatagram) {
    sendto(socket.descriptor, &stream[at], std::min(kDatagram, stream.size() - at), 0, socket.Address(), socket.size);
    // Each datagram waits its share of the duration: 13160 bytes over one second make ten sends,
    // 100 ms apart.
    std::this_thread::sleep_for(duration * kDatagram / stream.size());
  }
}

}  // namespace

int FreeUdpPort() {
  LoopbackSocket socket(0);
  // Binding port 0 lets the kernel choose; getsockname then overwrites address with that choice.
  // The port is released on return.
  if (bind(socket.descriptor, socket.Address(), socket.size) ||
      getsockname(socket.descriptor, socket.Address(), &socket.size)) {
    throw std::runtime_error("cannot find a free port");
  }
  return ntohs(socket.address.sin_port);
}

std::string UdpUrl(int port) {
  std::string url = "udp://127.0.0.1:" + std::to_string(port);
#ifdef __SANITIZE_THREAD__
  url += "?fifo_size=0";  // No receiving thread: FFmpeg cancels that, which the sanitizer cannot follow.
#endif
  return url;
}

// The thread keeps its own copy of the bytes; jthread supplies the stop token, and its destructor
// requests a stop and joins.
UdpSender::UdpSender(const Path& file, int port, std::chrono::milliseconds duration)
    : thread_(Send, ReadBytes(file), port, duration) {}

}  // namespace drevo::test
