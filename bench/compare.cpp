#include "compare.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace drevo::bench {
namespace {

double Median(std::vector<double>& values) {
  const auto middle = values.begin() + std::ssize(values) / 2;
  std::ranges::nth_element(values, middle);
  return *middle;
}

}  // namespace

double MillisecondsFor(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  benchmark::ClobberMemory();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& baseline) {
  std::vector<double> ourTimes;
  std::vector<double> baselineTimes;
  for (auto _ : state) {
    ourTimes.push_back(MillisecondsFor(ours));
    baselineTimes.push_back(MillisecondsFor(baseline));
  }
  Report(state, std::move(ourTimes), std::move(baselineTimes));
}

void Report(benchmark::State& state, std::vector<double> ourTimes, std::vector<double> baselineTimes) {
  if (ourTimes.empty()) return;
  const double ourTime = Median(ourTimes);
  const double baselineTime = Median(baselineTimes);
  state.counters["ours_ms"] = ourTime;
  state.counters["baseline_ms"] = baselineTime;
  state.counters["speed"] = baselineTime / ourTime;
}

}  // namespace drevo::bench
