// Appending 1 MiB in 100-byte steps: the heap buffer against
// std::vector<unsigned char>. The buffer keeps no growth reserve, so a fresh
// buffer reallocates at every step past its capacity; a reused one (capacity
// kept by a non-exact shrink) does not. The "ratio" counter of the paired
// runs is buffer time / vector time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "sup++/core/y_heap_ptr.h"
#include "sup/core/memory.h"

namespace {

struct MemoryList {
  MemoryList() { PrvInitMemoryList(); }
} g_memoryList;

constexpr uint32_t kTotal = 1 << 20;
constexpr uint32_t kStep = 100;

const unsigned char* Chunk() {
  static unsigned char chunk[kStep] = {};
  return chunk;
}

void AppendToBuffer(TQ::YHeapPtr<unsigned char>& buffer) {
  for (uint32_t done = 0; done < kTotal; done += kStep) buffer.Add(Chunk(), kStep);
  benchmark::DoNotOptimize(buffer.GetVoidPtr());
}

void AppendToVector(std::vector<unsigned char>& vector) {
  for (uint32_t done = 0; done < kTotal; done += kStep)
    vector.insert(vector.end(), Chunk(), Chunk() + kStep);
  benchmark::DoNotOptimize(vector.data());
}

void BM_HeapPtrAppendFresh(benchmark::State& state) {
  for (auto _ : state) {
    TQ::YHeapPtr<unsigned char> buffer("Sup++: Benchmark");
    AppendToBuffer(buffer);
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void BM_VectorAppendFresh(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<unsigned char> vector;
    AppendToVector(vector);
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// Both reused: the buffer shrinks to 0 without giving memory back, the
// vector is cleared.
void BM_HeapPtrAppendReused(benchmark::State& state) {
  TQ::YHeapPtr<unsigned char> buffer("Sup++: Benchmark");
  for (auto _ : state) {
    buffer.Resize(0, false);
    AppendToBuffer(buffer);
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

void BM_VectorAppendReused(benchmark::State& state) {
  std::vector<unsigned char> vector;
  for (auto _ : state) {
    vector.clear();
    AppendToVector(vector);
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}

// The two in one run, alternating, so the ratio sees the same machine state.
template <bool kReused>
void BM_HeapPtrOverVector(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Clock::duration buffer{}, vector{};
  TQ::YHeapPtr<unsigned char> keptBuffer("Sup++: Benchmark");
  std::vector<unsigned char> keptVector;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (kReused) {
      keptBuffer.Resize(0, false);
      AppendToBuffer(keptBuffer);
    } else {
      TQ::YHeapPtr<unsigned char> fresh("Sup++: Benchmark");
      AppendToBuffer(fresh);
    }
    auto t1 = Clock::now();
    if (kReused) {
      keptVector.clear();
      AppendToVector(keptVector);
    } else {
      std::vector<unsigned char> fresh;
      AppendToVector(fresh);
    }
    auto t2 = Clock::now();
    buffer += t1 - t0;
    vector += t2 - t1;
  }
  state.counters["ratio"] =
      vector.count() ? static_cast<double>(buffer.count()) / vector.count() : 0;
}

}  // namespace

BENCHMARK(BM_HeapPtrAppendFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorAppendFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapPtrAppendReused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorAppendReused)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeapPtrOverVector, false)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeapPtrOverVector, true)->Unit(benchmark::kMillisecond);
