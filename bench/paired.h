// Times a hot path of the library and its alternative in interleaved
// batches and reports "ratio" = library time / alternative time. Each
// callable gets the index within the batch.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

template <typename Library, typename Alternative>
void Paired(benchmark::State& state, int batch, Library library, Alternative alternative) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) library(i);
    auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) alternative(i);
    auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  state.counters["ratio"] = theirs.count() ? double(ours.count()) / double(theirs.count()) : 0;
}
