// Work run in a process of its own, so that what it leaves behind stays there: a limit of its address space, or the
// decoders that memory left unsound, which a process keeps for as long as it lives.
#pragma once

#include <functional>
#include <string>

namespace drevo::test {

/// How a child process ended, as its status from waitpid tells it: empty where it exited with 0.
std::string HowChildFailed(int status);

/// Runs `run` in a child forked from this process. A failure of the test there, or an end by a signal, fails the
/// calling test.
void RunApart(const std::function<void()>& run);

}  // namespace drevo::test
