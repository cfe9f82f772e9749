// Tracked allocate + release against malloc + free, for a few block sizes.
// The "ratio" counter of the paired run is tracked time / malloc time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "sup/core/memory.h"

namespace {

struct MemoryList {
  MemoryList() { PrvInitMemoryList(); }
} g_memoryList;

void Tracked(uint32_t size) {
  void* p = nullptr;
  SvcAllocateMemory(size, 0, "Sup: Benchmark", &p);
  benchmark::DoNotOptimize(p);
  SvcReleaseMemory(p);
}

// The tracked blocks are zero-filled; so is the baseline.
void Plain(uint32_t size) {
  void* p = malloc(size);
  memset(p, 0, size);
  benchmark::DoNotOptimize(p);
  free(p);
}

void BM_TrackedAllocateRelease(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) Tracked(size);
}

void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) Plain(size);
}

// Both in one run, interleaved in batches, so the ratio sees the same
// machine state.
void BM_TrackedOverMalloc(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto size = static_cast<uint32_t>(state.range(0));
  const int kBatch = 256;
  Clock::duration tracked{}, plain{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) Tracked(size);
    auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) Plain(size);
    auto t2 = Clock::now();
    tracked += t1 - t0;
    plain += t2 - t1;
  }
  state.counters["ratio"] =
      plain.count() ? static_cast<double>(tracked.count()) / plain.count() : 0;
}

}  // namespace

BENCHMARK(BM_TrackedAllocateRelease)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_TrackedOverMalloc)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
