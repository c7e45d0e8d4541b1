// A real HTTP server on loopback that serves a folder, answers byte ranges, and stalls when told to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace drevo::test {

struct HttpRequest {
  std::string path;   ///< Such as "/clip.ts".
  std::string range;  ///< The header's value, such as "bytes=0-99"; empty without one.
};

/// Files are read when they are asked for, so a test may add and change them; a missing one is a 404. Thread-safe.
class HttpServer {
 public:
  /// Listens on a free port.
  explicit HttpServer(const Path& folder);
  ~HttpServer();

  /// "http://127.0.0.1:<port>/<name>"
  std::string Url(const std::string& name) const;
  std::u16string WideUrl(const std::string& name) const;

  /// Until `Resume`, new requests get no answer and running ones no more bytes. Connections stay open.
  void Stall();
  /// Until `Resume`, nothing at or behind `offset` of any file is sent.
  void StallAt(uint64_t offset);
  void Resume();
  /// Waits until some answer is being held back. False after a minute.
  bool WaitUntilStalled();

  /// From now on `name` answers 302.
  void Redirect(const std::string& name, const std::string& url);
  /// From now on every file is sent whole, with status 200.
  void IgnoreRanges();

  /// All so far, in the order in which they came.
  std::vector<HttpRequest> Requests() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drevo::test
