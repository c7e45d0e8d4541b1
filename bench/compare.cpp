/*
 * Runs two pieces of work in alternate turns, times each turn by the wall clock and puts the
 * medians into the benchmark's counters. Both comparing functions share one loop, which collects a
 * time for either side per round and hands the two lists to Report.
 */
#include "compare.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace drevo::bench {
namespace {

double Median(std::vector<double>& values) {
  // Of an even count this is the upper middle: 4 values give index 2, the third smallest. The list
  // must not be empty.
  const auto middle = values.begin() + std::ssize(values) / 2;
  std::ranges::nth_element(values, middle);
  return *middle;
}

void InTurns(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& baseline,
             bool swapping) {
  std::vector<double> ourTimes;
  std::vector<double> baselineTimes;
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) ourTimes.push_back(MillisecondsFor(ours));
    baselineTimes.push_back(MillisecondsFor(baseline));
    if (!oursFirst) ourTimes.push_back(MillisecondsFor(ours));
    // Swapping gives ours, baseline, baseline, ours, ours, baseline; otherwise ours leads each
    // round.
    if (swapping) oursFirst = !oursFirst;
  }
  Report(state, std::move(ourTimes), std::move(baselineTimes));
}

}  // namespace

double MillisecondsFor(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  benchmark::ClobberMemory();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& baseline) {
  InTurns(state, ours, baseline, false);
}

void CompareSwapping(benchmark::State& state, const std::function<void()>& ours,
                     const std::function<void()>& baseline) {
  InTurns(state, ours, baseline, true);
}

void Report(benchmark::State& state, std::vector<double> ourTimes, std::vector<double> baselineTimes) {
  // A benchmark that ran no rounds has no median to take, so it gets no counters.
  if (ourTimes.empty()) return;
  const double ourTime = Median(ourTimes);
  const double baselineTime = Median(baselineTimes);
  state.counters["ours_ms"] = ourTime;
  state.counters["baseline_ms"] = baselineTime;
  state.counters["speed"] = baselineTime / ourTime;
}

}  // namespace drevo::bench
