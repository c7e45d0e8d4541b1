// The process-wide pool for work that runs beside its caller.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include "drevo/result.h"
#include "platform/sync/clock.h"

namespace drevo {

/// Runs `work` on another thread. Items may block: the pool grows so that none waits for another, and shrinks when
/// idle. The module stays locked until `work` has run and been destroyed. After a failure `work` will not run.
HRESULT QueueWork(std::function<void()> work);

/// Calls `work` with 0 to `count` - 1 on this thread and the pool's, and returns when all calls have.
/// `work` must not throw.
void RunInParallel(int count, const std::function<void(int)>& work);

/// The number of processors that this process may run on; at least 1.
int ProcessorCount();

/// Whether this thread runs work that WaitForPoolWork handed to the pool. Its caller gives such work up at a limit or
/// an abort and leaves it to run on alone, and it owns all that it uses: a call within it that nothing can break off
/// holds up no caller, and needs no thread of its own for that.
bool RunsWorkLeftBehind();

/// Marks the work that runs on this thread, while it lives, as work that may be left behind.
class LeftBehindScope {
 public:
  LeftBehindScope();
  ~LeftBehindScope();
  LeftBehindScope(const LeftBehindScope&) = delete;
  LeftBehindScope& operator=(const LeftBehindScope&) = delete;

 private:
  const bool outer_;
};

/// How often a caller that waits for work on the pool looks whether it is to wait no longer.
inline constexpr auto kPoolWaitPoll = std::chrono::milliseconds(20);

/// Runs `work` on the pool, or on this thread where the pool takes no more, and waits for its result until `deadline`,
/// or until `broken` answers true: then the wait is given up, `givenUp` says why (kErrTimeout or E_ABORT) and nothing
/// is answered, while the work, which must own all that it uses, runs on alone. `givenUp` is S_OK otherwise.
/// What the work owns is let go before its result is answered: a caller that gets the result holds the last of what
/// it shares with the work, whose destructors thus never run on the pool's thread after the caller has gone on, and
/// perhaps let go of what they speak to.
template <class Work, class Broken>
auto WaitForPoolWork(Work work, const Deadline& deadline, Broken broken, HRESULT& givenUp)
    -> std::optional<std::invoke_result_t<Work&>> {
  using Result = std::invoke_result_t<Work&>;
  const auto task = std::make_shared<std::packaged_task<Result()>>([work = std::optional(std::move(work))]() mutable {
    struct LetGo {
      std::optional<Work>& work;
      ~LetGo() { work.reset(); }
    } const letGo{work};
    return (*work)();
  });
  std::future<Result> result = task->get_future();
  if (Failed(QueueWork([task] {
        const LeftBehindScope leftBehind;
        (*task)();
      }))) {
    (*task)();
  }
  givenUp = S_OK;
  while (result.wait_for(std::min<Ticks>(deadline.Remaining(), kPoolWaitPoll)) != std::future_status::ready) {
    const bool isBroken = broken();
    if (isBroken || deadline.HasPassed()) {
      givenUp = isBroken ? E_ABORT : kErrTimeout;
      return std::nullopt;
    }
  }
  return result.get();
}

}  // namespace drevo
