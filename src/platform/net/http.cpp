#include "platform/net/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "platform/com/errors.h"

namespace drevo {
namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusPartial = 206;
constexpr Ticks kAbortPollInterval = 20ms;
constexpr Ticks kIdleInterval = 1s;
/// As many as FFmpeg's HTTP reader follows, and a few more: a server that sends each request back to itself, or to
/// another that sends it back, would otherwise be asked again and again for as long as the transfer may run.
constexpr long kMostRedirects = 10;

struct CurlDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

/// There is no clean-up: the host may use libcurl too.
void StartCurlOnce() { [[maybe_unused]] static const CURLcode started = curl_global_init(CURL_GLOBAL_ALL); }

/// Whether the host of `url` is an address in numbers, which needs no name service.
bool HasNumericHost(const std::string& url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return false;
  }
  const std::unique_ptr<char, decltype(&curl_free)> owned(host, curl_free);
  std::string name(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  in6_addr address;
  return inet_pton(AF_INET, name.c_str(), &address) == 1 || inet_pton(AF_INET6, name.c_str(), &address) == 1;
}

std::string FormatRange(const HttpRange& range) {
  return std::to_string(range.first) + "-" + (range.last == HttpRange::kOpenEnd ? "" : std::to_string(range.last));
}

}  // namespace

class HttpTransfer::Impl {
 public:
  explicit Impl(HttpQuery query) : query_(std::move(query)) {
    StartCurlOnce();
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) throw std::bad_alloc();
    Configure(easy_.get());
  }

  HRESULT Run(const Sink& sink) {
    sink_ = &sink;
    if (const CURLMcode added = curl_multi_add_handle(multi_.get(), easy_.get()); added != CURLM_OK)
      return added == CURLM_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
    const HRESULT result = Guarded([this] { return Drive(); });
    curl_multi_remove_handle(multi_.get(), easy_.get());
    return result;
  }

  void Cancel() {
    cancelled_ = true;
    curl_multi_wakeup(multi_.get());
  }

  int Status() const {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
  }

  std::string EffectiveUrl() const {
    const char* url = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : query_.url;
  }

 private:
  void Configure(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_URL, query_.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnCurlWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, long{query_.followRedirects});
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMostRedirects);
    // A server must not send us to a local file.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!query_.anyScheme) curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!query_.userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, query_.userAgent.c_str());
    if (query_.range != HttpRange()) curl_easy_setopt(easy, CURLOPT_RANGE, FormatRange(query_.range).c_str());
  }

  HRESULT Drive() {
    for (int running = 1;;) {
      if (cancelled_ || (query_.isAborted && query_.isAborted())) return E_ABORT;
      if (const CURLMcode performed = curl_multi_perform(multi_.get(), &running); performed != CURLM_OK)
        return performed == CURLM_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
      if (!running) return Outcome();
      if (query_.deadline.HasPassed()) return kErrTimeout;

      const Ticks pause = std::min(query_.deadline.Remaining(), query_.isAborted ? kAbortPollInterval : kIdleInterval);
      const auto pauseMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(pause).count());
      if (curl_multi_poll(multi_.get(), nullptr, 0, pauseMs, nullptr) != CURLM_OK) return E_FAIL;
    }
  }

  HRESULT Outcome() const {
    int left = 0;
    const CURLMsg* message = curl_multi_info_read(multi_.get(), &left);
    const bool whole = pastRange_ || (message && message->data.result == CURLE_OK);
    if (whole) return AcceptsStatus() ? S_OK : E_FAIL;
    // Memory that ran out is no fault of the server's, whether curl or the sink found none. curl tells a host that it
    // found no memory to look up as one that it could not resolve, and an address in numbers is looked up nowhere.
    const CURLcode failure = message ? message->data.result : CURLE_OK;
    const bool outOfMemory = sinkResult_ == E_OUTOFMEMORY || failure == CURLE_OUT_OF_MEMORY ||
                             (failure == CURLE_COULDNT_RESOLVE_HOST && HasNumericHost(EffectiveUrl()));
    return outOfMemory ? E_OUTOFMEMORY : E_FAIL;
  }

  bool AcceptsStatus() const { return query_.anyStatus || Status() == kStatusOk || Status() == kStatusPartial; }

  static size_t OnCurlWrite(char* data, size_t size, size_t count, void* self) {
    const std::span bytes(reinterpret_cast<const uint8_t*>(data), size * count);
    Impl& impl = *static_cast<Impl*>(self);
    impl.sinkResult_ = Guarded([&] { return impl.Deliver(bytes) ? S_OK : E_FAIL; });
    return Succeeded(impl.sinkResult_) ? bytes.size() : CURL_WRITEFUNC_ERROR;
  }

  /// Hands on what lies inside the range, and answers whether the transfer is to go on.
  bool Deliver(std::span<const uint8_t> bytes) {
    if (!AcceptsStatus()) return false;
    const auto [first, last] = query_.range;
    const uint64_t start = (Status() == kStatusPartial ? first : 0) + received_;
    received_ += bytes.size();

    const bool overshoots = start > last || (!bytes.empty() && bytes.size() - 1 > last - start);
    if (overshoots) bytes = bytes.first(start > last ? 0 : last - start + 1);
    if (start < first) bytes = bytes.subspan(std::min<uint64_t>(first - start, bytes.size()));
    if (!bytes.empty() && !(*sink_)(bytes)) return false;
    pastRange_ = overshoots;
    return !pastRange_;
  }

  const HttpQuery query_;
  std::unique_ptr<CURL, CurlDeleter> easy_;
  std::unique_ptr<CURLM, CurlMultiDeleter> multi_;
  std::atomic<bool> cancelled_ = false;
  const Sink* sink_ = nullptr;
  uint64_t received_ = 0;
  /// Of the last delivery to the sink.
  HRESULT sinkResult_ = S_OK;
  /// We broke the transfer off ourselves, with all that was asked for.
  bool pastRange_ = false;
};

HttpTransfer::HttpTransfer(HttpQuery query) : impl_(std::make_unique<Impl>(std::move(query))) {}
HttpTransfer::~HttpTransfer() = default;

HRESULT HttpTransfer::Run(const Sink& sink) { return impl_->Run(sink); }
void HttpTransfer::Cancel() { impl_->Cancel(); }
int HttpTransfer::Status() const { return impl_->Status(); }
std::string HttpTransfer::EffectiveUrl() const { return impl_->EffectiveUrl(); }

bool TextCensus::IsTextChunk(std::span<const uint8_t> chunk) {
  constexpr uint64_t kSmallestSample = 200;
  constexpr uint64_t kBytesPerBinaryByte = 5;
  return std::ranges::all_of(chunk, [this](uint8_t byte) {
    const bool isText = (byte >= ' ' && byte <= '~') || byte == '\n' || byte == '\t' || byte == '\r';
    binary_ += !isText;
    return ++seen_ <= kSmallestSample || binary_ * kBytesPerBinaryByte <= seen_;
  });
}

HRESULT HttpGetToBuffer(HttpQuery query, std::string& text, std::string* finalUrl) {
  constexpr size_t kLongestText = 1 << 20;
  text.clear();
  TextCensus census;
  HttpTransfer transfer(std::move(query));
  const HRESULT result = transfer.Run([&](std::span<const uint8_t> chunk) {
    if (text.size() + chunk.size() > kLongestText || !census.IsTextChunk(chunk)) return false;
    text.append(chunk.begin(), chunk.end());
    return true;
  });
  if (Failed(result) || text.empty()) {
    text.clear();
    return Failed(result) ? result : E_FAIL;
  }
  if (finalUrl) *finalUrl = transfer.EffectiveUrl();
  return S_OK;
}

}  // namespace drevo
