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
  /// Until `Resume`, nothing at or behind `offset` of any file is sent; with `onlyRunningInto`, only answers that
  /// begin before `offset` are held there, as a connection that hangs halfway would be.
  void StallAt(uint64_t offset, bool onlyRunningInto = false);
  void Resume();
  /// Waits until some answer is being held back. False after a minute.
  bool WaitUntilStalled();
  /// Ends the answers that are held back, and those that would be, until no answer is under way; the stall stays for
  /// the requests that come later. For a server whose clients have gone, which would else hold their answers for good.
  void EndHeldAnswers();

  /// The next answer that reaches `offset` of a file closes its connection there, as a server or proxy may; the
  /// `failures` requests that come next answer 503, as a server that is restarting does. Once.
  void CloseOnceAt(uint64_t offset, int failures = 0);
  /// The next `count` requests for `name` answer `status` (such as 404 or 503), with no body.
  void Fail(const std::string& name, int status, int count = 1);
  /// How many answers have been cut short by CloseOnceAt.
  int ClosedCount() const;

  /// From now on `name` answers 302.
  void Redirect(const std::string& name, const std::string& url);
  /// From now on every file is sent whole, with status 200; without `saysSo`, no answer says that ranges are taken.
  void IgnoreRanges(bool saysSo = true);
  /// From now on every answer states that a file holds `bytes`, however many it holds, and ends where the file does.
  void StateLength(uint64_t bytes);
  /// From now on each answer sends no more than `bytesPerSecond`, as a server far away or under load does.
  void Throttle(size_t bytesPerSecond);

  /// All so far, in the order in which they came.
  std::vector<HttpRequest> Requests() const;
  /// Drops those so far, which a server that runs for long would pile up.
  void ForgetRequests();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace drevo::test
