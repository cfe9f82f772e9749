// TQ::YMutex::YLock against std::recursive_mutex with std::lock_guard:
// enter, touch a shared counter, leave; uncontended and with 4 threads on
// one lock. The "ratio" counter of the paired runs is YMutex time /
// std::recursive_mutex time, batches interleaved so both see the same
// machine state.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <mutex>

#include "sup++/thread/y_mutex.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"

namespace {

struct Locks {
  Locks() : ready(PrvInitMemoryList() == 0 && PrvInitHandleTables() == 0), mutex() {}
  bool ready;  // before the mutex: it needs the handle tables
  TQ::YMutex mutex;
  std::recursive_mutex standard;
  uint64_t ownCounter = 0;       // guarded by mutex
  uint64_t standardCounter = 0;  // guarded by standard
};

Locks& Shared() {
  static Locks locks;
  return locks;
}

void WithYMutex(Locks& locks) {
  TQ::YMutex::YLock guard = locks.mutex.Lock();
  benchmark::DoNotOptimize(++locks.ownCounter);
}

void WithStandard(Locks& locks) {
  std::lock_guard<std::recursive_mutex> guard(locks.standard);
  benchmark::DoNotOptimize(++locks.standardCounter);
}

void BM_YMutexLock(benchmark::State& state) {
  Locks& locks = Shared();
  for (auto _ : state) WithYMutex(locks);
}

void BM_RecursiveMutexLock(benchmark::State& state) {
  Locks& locks = Shared();
  for (auto _ : state) WithStandard(locks);
}

void BM_YMutexOverRecursiveMutex(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Locks& locks = Shared();
  const uint32_t kBatch = 256;
  Clock::duration own{}, standard{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (uint32_t n = 0; n < kBatch; ++n) WithYMutex(locks);
    auto t1 = Clock::now();
    for (uint32_t n = 0; n < kBatch; ++n) WithStandard(locks);
    auto t2 = Clock::now();
    own += t1 - t0;
    standard += t2 - t1;
  }
  double ratio = standard.count() ? static_cast<double>(own.count()) / standard.count() : 0;
  state.counters["ratio"] = benchmark::Counter(ratio, benchmark::Counter::kAvgThreads);
}

}  // namespace

BENCHMARK(BM_YMutexLock)->Threads(1)->Threads(4);
BENCHMARK(BM_RecursiveMutexLock)->Threads(1)->Threads(4);
BENCHMARK(BM_YMutexOverRecursiveMutex)->Threads(1)->Threads(4);
