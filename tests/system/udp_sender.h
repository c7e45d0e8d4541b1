// Sends a transport stream to a port on loopback, as an encoder would.
#pragma once

#include <thread>

#include "support/scratch.h"

namespace drevo::test {

/// A port that was free a moment ago.
int FreeUdpPort();
/// The URL that receives on it.
std::string UdpUrl(int port);

/// Sends `file` once, spread evenly over `duration`, or until it is destroyed.
class UdpSender {
 public:
  UdpSender(const Path& file, int port, std::chrono::milliseconds duration);

 private:
  std::jthread thread_;
};

}  // namespace drevo::test
