// Jobs that run on the thread pool beside their caller, whose results are taken in the order the jobs were started.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/com/errors.h"
#include "platform/sync/event.h"
#include "platform/sync/thread_pool.h"

namespace drevo {

/// For one thread at a time. A job owns what it works on: it is given in its function and comes back in its result,
/// and the pool thread touches neither once it has marked the job done. Where the pool cannot take a job, it runs on
/// the caller's thread as it starts. A job that throws, as one whose memory runs out, is done all the same, and its
/// exception comes out of the call that takes its result. Destruction waits for the jobs under way.
template <class Result>
class OrderedJobs {
 public:
  OrderedJobs() = default;
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;
  ~OrderedJobs() { Drain(); }

  void Start(std::function<Result()> work) {
    const auto job = std::make_shared<Job>(std::move(work));
    jobs_.push_back(job);
    if (Failed(Guarded([&] { return QueueWork([job] { job->Run(); }); }))) job->Run();
  }

  bool IsEmpty() const { return jobs_.empty(); }
  size_t Size() const { return jobs_.size(); }
  /// Whether the oldest job is done; false without one.
  bool IsFrontDone() const { return !jobs_.empty() && jobs_.front()->done.IsSet(); }

  /// Waits for the oldest job and takes its result; nothing when `deadline` passes first, and the job stays.
  std::optional<Result> TakeFront(Deadline deadline = Deadline::Never()) {
    if (jobs_.empty() || !jobs_.front()->done.Wait(deadline)) return std::nullopt;
    const std::shared_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    if (job->failure) std::rethrow_exception(job->failure);
    return std::move(*job->result);
  }

  /// Waits for every job and drops the results.
  void Drain() noexcept {
    for (; !jobs_.empty(); jobs_.pop_front()) jobs_.front()->done.Wait();
  }

 private:
  struct Job {
    explicit Job(std::function<Result()> work) : work(std::move(work)) {}
    void Run() noexcept {
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
      work = nullptr;
      done.Set();
    }

    std::function<Result()> work;
    std::optional<Result> result;
    std::exception_ptr failure;
    CEvent done{CEvent::kManualReset};
  };

  std::deque<std::shared_ptr<Job>> jobs_;
};

}  // namespace drevo
