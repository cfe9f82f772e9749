// A paired run: each iteration times a batch of the library's call and then
// a batch of the alternative's, interleaved so that both see the same
// machine state, and reports "ratio" = library time / alternative time.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

// Calls of each side per iteration, for byte and item rates.
const int kPairedBatch = 64;

template <typename Library, typename Alternative>
void Paired(benchmark::State& state, Library library, Alternative alternative) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kPairedBatch; ++i) library();
    auto t1 = Clock::now();
    for (int i = 0; i < kPairedBatch; ++i) alternative();
    auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  state.counters["ratio"] = theirs.count() ? double(ours.count()) / double(theirs.count()) : 0;
}
