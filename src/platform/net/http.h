// Fetching a resource over HTTP. Certificates are checked, and the proxy is taken from the environment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drevo/result.h"
#include "platform/sync/clock.h"

namespace drevo {

/// Both bounds belong to the range, as in HTTP.
struct HttpRange {
  static constexpr uint64_t kOpenEnd = UINT64_MAX;

  uint64_t first = 0;
  uint64_t last = kOpenEnd;

  bool operator==(const HttpRange&) const = default;
};

struct HttpQuery {
  std::string url;
  /// Only these bytes are delivered, even by a server that sends them all.
  HttpRange range;
  std::string userAgent;
  /// Only to http and https, whatever `anyScheme` allows.
  bool followRedirects = false;
  /// Deliver the body whatever the status. Otherwise any status but 200 and 206 is a failure.
  bool anyStatus = false;
  /// Allow schemes other than http and https; not for an address that comes from outside.
  bool anyScheme = false;
  Deadline deadline = Deadline::Never();
  /// Asked a few dozen times a second, on the thread that runs the transfer. May be empty.
  std::function<bool()> isAborted;
};

/// One GET request. Construction throws std::bad_alloc.
class HttpTransfer {
 public:
  /// Takes the next bytes of the body. Answering false, or throwing, fails the transfer.
  using Sink = std::function<bool(std::span<const uint8_t>)>;

  explicit HttpTransfer(HttpQuery query);
  ~HttpTransfer();

  /// Runs the transfer, once, on the calling thread: S_OK, E_ABORT, kErrTimeout, E_OUTOFMEMORY when curl or the sink
  /// found no memory, or E_FAIL for all else.
  HRESULT Run(const Sink& sink);
  /// Makes `Run` answer E_ABORT at once, now or when it is called. From any thread.
  void Cancel();
  /// The HTTP status after `Run`; 0 when no answer came.
  int Status() const;
  /// Where the answer came from after `Run`, redirections followed.
  std::string EffectiveUrl() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

/// Tells text from binary data as a download arrives.
class TextCensus {
 public:
  /// False once more than 200 bytes were seen and over a fifth of them are neither printable ASCII nor white space.
  bool IsTextChunk(std::span<const uint8_t> chunk);

 private:
  uint64_t seen_ = 0;
  uint64_t binary_ = 0;
};

/// A text of 1 byte to 1 MiB into `text`: S_OK with it, E_OUTOFMEMORY where memory ran out, which tells nothing of what
/// the address holds, and E_FAIL, or the transfer's own failure, for anything else. It gives up on binary data at once,
/// so it may be tried on any media URL. `finalUrl`, when given, receives the address that the text came from.
HRESULT HttpGetToBuffer(HttpQuery query, std::string& text, std::string* finalUrl = nullptr);

}  // namespace drevo
