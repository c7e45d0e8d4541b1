/*
 * Serves the files of a folder over HTTP on loopback while a test bends its answers from another
 * thread. Each request runs through `Answer`, which logs it, applies redirects and failures, and
 * hands the library a provider that is called again and again for the next chunk. Before each
 * chunk, `WaitForLeave` and `BeforeClose` say how far the answer may go, and a chunk of no bytes
 * ends it. The test's thread and the answering threads share their state under one mutex, apart
 * from a few atomics, and one condition variable announces changes of the stall and the end of
 * answers.
 */
#include "support/http_server.h"

#include <httplib.h>

#include "support/failing_allocations.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace drevo::test {
namespace {

/// Answers on threads whose allocations never fail, so that a test without memory meets a server that has it.
class SparedThreadPool final : public httplib::TaskQueue {
 public:
  explicit SparedThreadPool(size_t threads) : pool_(threads) {}
  void enqueue(std::function<void()> task) override {
    // Spares the thread of the pool that runs the task, not the one that enqueues it.
    pool_.enqueue([task = std::move(task)] {
      const FailingAllocations::Spared spared;
      task();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

}  // namespace

class HttpServer::Impl {
 public:
  // No offset reaches it, so the comparisons in `WaitForLeave` need no case of their own for a
  // server without a stall.
  static constexpr int64_t kNoStall = INT64_MAX;
  /// Lies before every byte of a file.
  static constexpr int64_t kHeaders = -1;

  explicit Impl(Path folder) : folder_(std::move(folder)) {
    // Every stalled answer holds a thread.
    server_.new_task_queue = [] { return new SparedThreadPool(kThreads); };
    // A connection that idles between requests holds a thread of the pool too, and gives it back
    // after a second.
    server_.set_tcp_nodelay(true).set_keep_alive_timeout(1).set_write_timeout(60);
    server_.Get(".*",
                [this](const httplib::Request& request, httplib::Response& response) { Answer(request, response); });
    // Bound before the listener starts, so that `Url` knows the port once the constructor returns,
    // and so that the throw below leaves no running thread behind.
    port_ = server_.bind_to_any_port(kHost);
    if (port_ < 0) throw std::runtime_error("no free port on loopback");
    listener_ = std::thread([this] {
      const FailingAllocations::Spared spared;
      server_.listen_after_bind();
    });
    // A server that is not running yet would miss its stop.
    while (!server_.is_running()) std::this_thread::yield();
  }

  ~Impl() {
    // Must come first: the listener returns only once the pool has finished its tasks, and an
    // answer still held in `WaitForLeave` would keep the join waiting for good. After the join no
    // answer uses the members any more.
    SetStall(kNoStall);
    server_.stop();
    listener_.join();
  }

  std::string Url(const std::string& name) const {
    return std::string("http://") + kHost + ":" + std::to_string(port_) + "/" + name;
  }

  void SetStall(int64_t offset, bool onlyRunningInto = false) {
    const std::scoped_lock lock(mutex_);
    stallAt_ = offset;
    stallsOnlyRunningInto_ = onlyRunningInto;
    // Only lifting the stall clears the flag; moving the stall to another offset leaves it as it
    // is.
    if (offset == kNoStall) stalled_ = false;
    // Held answers wake and compare their offsets with the new stall.
    changed_.notify_all();
  }

  bool WaitUntilStalled() {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so an answer that was held back before this
    // call counts as well.
    return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return stalled_; });
  }

  std::vector<HttpRequest> Requests() const {
    const std::scoped_lock lock(mutex_);
    return requests_;
  }

  // Wakes the held answers, which get 0 from `WaitForLeave`: one held before its headers answers
  // 503, one held in its body loses its connection. The wait releases the mutex, which the answers
  // need to finish, and the flag falls once the last has gone or a minute has passed.
  void EndHeldAnswers() {
    std::unique_lock lock(mutex_);
    ending_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1), [this] { return underWay_ == 0; });
    ending_ = false;
  }

  void ForgetRequests() {
    const std::scoped_lock lock(mutex_);
    // With their storage, which an assignment would keep at the most that the log has ever held.
    std::vector<HttpRequest>().swap(requests_);
  }

  void Redirect(const std::string& name, const std::string& url) {
    const std::scoped_lock lock(mutex_);
    // The key has the slash that a request's path starts with: "clip.ts" is kept as "/clip.ts". A
    // second call for a name replaces its target.
    redirects_["/" + name] = url;
  }

  void IgnoreRanges(bool saysSo) {
    ignoresRanges_ = true;
    saysRanges_ = saysSo;
  }
  void StateLength(uint64_t bytes) { statedLength_ = bytes; }

  void Throttle(size_t bytesPerSecond) { bytesPerSecond_ = bytesPerSecond; }

  void CloseOnceAt(int64_t offset, int failures) {
    // One lock for both values, so that no answer meets the new offset with the old number of
    // failures.
    const std::scoped_lock lock(mutex_);
    closeAt_ = offset;
    failuresAfterClose_ = failures;
  }

  void Fail(const std::string& name, int status, int count) {
    const std::scoped_lock lock(mutex_);
    failures_["/" + name] = {status, count};
  }

  int ClosedCount() const {
    const std::scoped_lock lock(mutex_);
    return closedCount_;
  }

 private:
  static constexpr char kHost[] = "127.0.0.1";
  static constexpr size_t kThreads = 32;
  static constexpr size_t kChunkBytes = 16 << 10;
  static constexpr int kPacesPerSecond = 50;

  // Runs on a thread of the pool. The order matters: a request is logged even if it is then held
  // back or refused, and redirects and failures come before the stall and the file, so they are
  // neither held nor in need of a file that exists.
  void Answer(const httplib::Request& request, httplib::Response& response) {
    // Held by the answer until the library has sent it, or given up on it.
    const std::shared_ptr<void> underWay = UnderWay();
    {
      const std::scoped_lock lock(mutex_);
      requests_.push_back({request.path, request.get_header_value("Range")});
      if (redirects_.contains(request.path)) return response.set_redirect(redirects_[request.path]);
      // These failures wait for a close: until one has happened, the count is left alone.
      if (closedCount_ > 0 && failuresAfterClose_ > 0) {
        --failuresAfterClose_;
        response.status = 503;
        return;
      }
      // A used-up entry stays in the map with a count of 0 and no longer matches.
      if (auto failure = failures_.find(request.path); failure != failures_.end() && failure->second.second > 0) {
        --failure->second.second;
        response.status = failure->second.first;
        return;
      }
    }
    // The library applies the ranges itself, after this call.
    if (ignoresRanges_) const_cast<httplib::Request&>(request).ranges.clear();
    if (WaitForLeave(kHeaders) == 0) {
      response.status = 503;
      return;
    }

    // Without `relative_path`, the leading slash would make the operand absolute and the join
    // would drop the folder.
    const Path file = folder_ / Path(request.path).relative_path();
    if (!std::filesystem::is_regular_file(file)) {
      response.status = 404;
      return;
    }
    const std::shared_ptr<const Bytes> bytes = Snapshot(file);
    // Of a file of 100 bytes, a range from 99 gets the last byte and one from 100 gets 416. An
    // empty file thus refuses a range from 0, but answers 200 without a range.
    if (!request.ranges.empty() && request.ranges.front().first >= std::ssize(*bytes)) {
      response.status = 416;
      return;
    }
    if (bytes->empty()) return;
    if (saysRanges_) response.set_header("Accept-Ranges", "bytes");
    const int64_t start = request.ranges.empty() ? 0 : request.ranges.front().first;
    // Read once, since `StateLength` may change it between the test and the use.
    const uint64_t stated = statedLength_;
    // The provider outlives this call, so it keeps the bytes and the mark of being under way alive
    // itself. Returning false makes the library give up the answer and close the connection.
    response.set_content_provider(
        stated > 0 ? stated : bytes->size(), "application/octet-stream",
        [this, bytes, start, underWay](size_t offset, size_t length, httplib::DataSink& sink) {
          // Reached when the stated length exceeds the file: with 1000 stated for 600 bytes, the
          // call at offset 600 ends the answer. It also keeps the subtraction from the size below
          // from wrapping.
          if (offset >= bytes->size()) return false;
          // Waits before asking about the close, so that a held answer does not use up the close
          // while it waits. With a stall at 20000, the chunk at 16384 is cut to 3616 bytes and the
          // next call, at 20000, waits here.
          const size_t unstalled = WaitForLeave(static_cast<int64_t>(offset), start);
          const size_t allowed = std::min(unstalled, BeforeClose(offset));
          size_t count = std::min({length, allowed, kChunkBytes, bytes->size() - offset});
          if (const size_t pace = bytesPerSecond_; pace > 0) {
            // At 100000 bytes a second, 2000 go out every 20 ms. Below 50 the division gives 0,
            // which would end the answer, hence the minimum of 1.
            count = std::min(count, std::max<size_t>(pace / kPacesPerSecond, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kPacesPerSecond));
          }
          return count > 0 && sink.write(AsText(*bytes).data() + offset, count);
        });
  }

  /// The bytes of the file as they are now. Answers that are under way share one copy of the same bytes, so that those
  /// that a stall holds up cost no more the more there are.
  std::shared_ptr<const Bytes> Snapshot(const Path& file) {
    // Read outside the lock, so that a slow file does not hold up the other answers.
    Bytes bytes = ReadBytes(file);
    const std::scoped_lock lock(mutex_);
    std::weak_ptr<const Bytes>& kept = snapshots_[file];
    // Compared byte by byte, as the file may have changed since. Answers that began earlier keep
    // their old copy, and the entry moves on to the new one.
    if (std::shared_ptr<const Bytes> shared = kept.lock(); shared && *shared == bytes) return shared;
    auto made = std::make_shared<const Bytes>(std::move(bytes));
    kept = made;
    return made;
  }

  // A shared pointer runs its deleter even when it points to nothing, so the count falls when the
  // last copy goes, be it the one in `Answer` or the one in the provider.
  std::shared_ptr<void> UnderWay() {
    const std::scoped_lock lock(mutex_);
    ++underWay_;
    return {nullptr, [this](void*) {
              const std::scoped_lock ended(mutex_);
              --underWay_;
              changed_.notify_all();
            }};
  }

  /// How many bytes may be sent from `offset` on before the connection is to be closed; 0 closes it now.
  size_t BeforeClose(size_t offset) {
    const std::scoped_lock lock(mutex_);
    // No close is armed, or the answer is already past the place and goes on unhindered.
    if (closeAt_ < 0 || static_cast<int64_t>(offset) > closeAt_) return SIZE_MAX;
    const auto before = static_cast<size_t>(closeAt_) - offset;
    // With a close at 100, offset 60 may send 40 bytes, and the call at 100 gets 0. Disarming
    // under the same lock lets only one answer take the close.
    if (before == 0) closeAt_ = -1, ++closedCount_;
    return before;
  }

  /// Answers how many bytes may be sent from `offset` on; 0 where the answer is to end instead of being held back.
  size_t WaitForLeave(int64_t offset, int64_t start = kHeaders) {
    std::unique_lock lock(mutex_);
    // Tested anew after each wake, because the stall may have moved rather than gone. With
    // `stallsOnlyRunningInto_`, an answer that starts at or behind the stall passes.
    while (offset >= stallAt_ && !(stallsOnlyRunningInto_ && start >= stallAt_)) {
      if (ending_) return 0;
      // Only the first held answer notifies. Held answers wait on the same condition, so if each
      // notified on every pass, they would keep waking one another.
      if (!std::exchange(stalled_, true)) changed_.notify_all();
      changed_.wait(lock);
    }
    // Only an answer that began behind the stall leaves the loop this way, and nothing ahead
    // limits it.
    if (offset >= stallAt_) return SIZE_MAX;
    // Never 0, which is kept for ending: headers at -1 before a stall at 0 give 1 by unsigned
    // wraparound.
    return static_cast<size_t>(stallAt_) - static_cast<size_t>(offset);
  }

  const Path folder_;
  httplib::Server server_;
  int port_ = 0;
  std::thread listener_;

  // Guards the members below it except the atomics, which answers read without it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int64_t stallAt_ = kNoStall;
  bool stallsOnlyRunningInto_ = false;
  bool stalled_ = false;
  bool ending_ = false;  ///< Answers that would be held back end instead.
  int underWay_ = 0;
  std::vector<HttpRequest> requests_;
  std::map<std::string, std::string> redirects_;
  std::map<Path, std::weak_ptr<const Bytes>> snapshots_;
  std::map<std::string, std::pair<int, int>> failures_;  ///< The status and how many more requests get it.
  // Negative while no close is armed.
  int64_t closeAt_ = -1;
  int failuresAfterClose_ = 0;
  int closedCount_ = 0;
  std::atomic<bool> ignoresRanges_ = false;
  std::atomic<bool> saysRanges_ = true;
  std::atomic<uint64_t> statedLength_ = 0;
  std::atomic<size_t> bytesPerSecond_ = 0;  ///< 0 for as fast as can be.
};

HttpServer::HttpServer(const Path& folder) : impl_(std::make_unique<Impl>(folder)) {}
// Defined here, where `Impl` is complete, as the unique pointer needs for deleting it.
HttpServer::~HttpServer() = default;

std::string HttpServer::Url(const std::string& name) const { return impl_->Url(name); }
// The path serves only to convert the text to UTF-16.
std::u16string HttpServer::WideUrl(const std::string& name) const { return Path(Url(name)).u16string(); }

// The headers' offset lies below that of every byte, so bodies already on their way stop too.
void HttpServer::Stall() { impl_->SetStall(Impl::kHeaders); }
void HttpServer::StallAt(uint64_t offset, bool onlyRunningInto) {
  impl_->SetStall(static_cast<int64_t>(offset), onlyRunningInto);
}
void HttpServer::Resume() { impl_->SetStall(Impl::kNoStall); }
void HttpServer::Throttle(size_t bytesPerSecond) { impl_->Throttle(bytesPerSecond); }
bool HttpServer::WaitUntilStalled() { return impl_->WaitUntilStalled(); }

void HttpServer::Redirect(const std::string& name, const std::string& url) { impl_->Redirect(name, url); }
void HttpServer::ForgetRequests() { impl_->ForgetRequests(); }
void HttpServer::EndHeldAnswers() { impl_->EndHeldAnswers(); }
void HttpServer::IgnoreRanges(bool saysSo) { impl_->IgnoreRanges(saysSo); }
void HttpServer::StateLength(uint64_t bytes) { impl_->StateLength(bytes); }
void HttpServer::CloseOnceAt(uint64_t offset, int failures) {
  impl_->CloseOnceAt(static_cast<int64_t>(offset), failures);
}
void HttpServer::Fail(const std::string& name, int status, int count) { impl_->Fail(name, status, count); }
int HttpServer::ClosedCount() const { return impl_->ClosedCount(); }

std::vector<HttpRequest> HttpServer::Requests() const { return impl_->Requests(); }

}  // namespace drevo::test
