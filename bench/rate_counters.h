// The counters of a benchmark that moves the same megabytes through the
// library and through its alternative: "MB/s" of the library, the
// alternative's rate under its own name, and "ratio" = library time /
// alternative time.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

inline void SetRateCounters(benchmark::State& state, double megabytes,
                            std::chrono::steady_clock::duration ours,
                            std::chrono::steady_clock::duration theirs,
                            const std::string& theirName) {
  const double oursSeconds = std::chrono::duration<double>(ours).count();
  const double theirsSeconds = std::chrono::duration<double>(theirs).count();
  state.counters["MB/s"] = megabytes / oursSeconds;
  state.counters[theirName] = megabytes / theirsSeconds;
  state.counters["ratio"] = oursSeconds / theirsSeconds;
}
