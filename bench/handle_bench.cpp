// Pin + unpin of a typed handle against a lookup in a std::mutex-guarded
// std::unordered_map, over a table of a few thousand live objects. The
// "ratio" counter of the paired run is handle time / map time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "sup/core/handle_table.h"
#include "sup/core/memory.h"

namespace {

// Compares two ways to get from a 64-bit handle to the same stored value. Table() builds one
// shared Objects on first use, in which the handle table and the map both point into the same
// values vector. Two benchmarks time PinUnpin and MapLookup separately, and a third alternates
// them over the same handles to form the ratio.
const uint32_t kObjects = 4096;

struct Objects {
  Objects() {
    PrvInitMemoryList();
    PrvInitHandleTables();
    // Sized once before addresses are taken: the handles and the map keep pointers into this
    // vector, so it must not grow afterwards.
    values.resize(kObjects);
    for (uint32_t i = 0; i < kObjects; ++i) {
      void* data = &values[i];
      uint64_t handle = 0;
      SvcAllocateResource(HANDLE_TYPE_INSTANCE, 0, nullptr, &handle, &data);
      SvcSetResourceReady(HANDLE_TYPE_INSTANCE, handle);
      handles.push_back(handle);
      map.emplace(handle, &values[i]);
    }
  }
  std::vector<uint64_t> values;
  std::vector<uint64_t> handles;
  std::unordered_map<uint64_t, uint64_t*> map;
  std::mutex mapLock;
};

Objects& Table() {
  static Objects objects;
  return objects;
}

uint64_t PinUnpin(uint64_t handle) {
  uint64_t* value = nullptr;
  SvcGetPointer(HANDLE_TYPE_INSTANCE, handle, &value);
  // The value is read between the get and the put, while the handle is still pinned.
  uint64_t seen = value ? *value : 0;
  SvcPutPointer(HANDLE_TYPE_INSTANCE, handle, &value);
  return seen;
}

uint64_t MapLookup(Objects& objects, uint64_t handle) {
  std::lock_guard<std::mutex> hold(objects.mapLock);
  auto it = objects.map.find(handle);
  // The value is copied out before the lock guard releases the mutex.
  return it == objects.map.end() ? 0 : *it->second;
}

void BM_HandlePinUnpin(benchmark::State& state) {
  Objects& objects = Table();
  // Local to each thread, so with 8 threads all start at the same handle and walk the table in the
  // same order.
  uint32_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(PinUnpin(objects.handles[i++ % kObjects]));
}

void BM_MutexMapLookup(benchmark::State& state) {
  Objects& objects = Table();
  uint32_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(MapLookup(objects, objects.handles[i++ % kObjects]));
}

// Both in one run, interleaved in batches, so the ratio sees the same
// machine state.
void BM_HandleOverMap(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Objects& objects = Table();
  // Spreads the cost of the clock reads over 256 calls; 16 batches cover the 4096 handles.
  const uint32_t kBatch = 256;
  Clock::duration handle{}, map{};
  uint32_t i = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (uint32_t n = 0; n < kBatch; ++n)
      benchmark::DoNotOptimize(PinUnpin(objects.handles[(i + n) % kObjects]));
    auto t1 = Clock::now();
    for (uint32_t n = 0; n < kBatch; ++n)
      benchmark::DoNotOptimize(MapLookup(objects, objects.handles[(i + n) % kObjects]));
    auto t2 = Clock::now();
    // Advanced only after both loops, so each batch gives the two sides the same handles.
    i += kBatch;
    handle += t1 - t0;
    map += t2 - t1;
  }
  state.counters["ratio"] = map.count() ? static_cast<double>(handle.count()) / map.count() : 0;
}

}  // namespace

BENCHMARK(BM_HandlePinUnpin)->Threads(1)->Threads(8);
BENCHMARK(BM_MutexMapLookup)->Threads(1)->Threads(8);
BENCHMARK(BM_HandleOverMap);
