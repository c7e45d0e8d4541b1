// The frame of drevo-bench: every benchmark times our code beside a baseline and reports the ratio of the two.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace drevo::bench {

/// Runs `ours` and `baseline` in turns, so that both meet the same machine load, and reports the median time of each
/// and "speed", the baseline's time over ours: above 1, we are faster.
void Compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& baseline);

/// The same where what one turn leaves behind moves the time of the next, as an open leaves the C library's heap to the
/// open after it: each round swaps which side goes first, so that each side follows itself as often as the other.
void CompareSwapping(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& baseline);

/// The same for times that a benchmark took itself, one of each side a round.
void Report(benchmark::State& state, std::vector<double> ourTimes, std::vector<double> baselineTimes);

/// The wall-clock time that `work` takes.
double MillisecondsFor(const std::function<void()>& work);

}  // namespace drevo::bench
