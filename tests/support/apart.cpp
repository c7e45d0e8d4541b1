/*
 * Forks a child for the given work and turns the child's wait status into the calling test's
 * result.
 */
#include "support/apart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace drevo::test {

std::string HowChildFailed(int status) {
  if (WIFSIGNALED(status))
    return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  if (!WIFEXITED(status)) return "stopped with status " + std::to_string(status);
  if (WEXITSTATUS(status) != 0) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return {};
}

void RunApart(const std::function<void()>& run) {
  // Output still buffered at the fork would be copied and written by both processes.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    run();
    std::fflush(nullptr);
    // `_exit` skips exit handlers and static destructors, hence the flush above.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(HowChildFailed(status), "");
}

}  // namespace drevo::test
