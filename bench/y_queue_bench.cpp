// One producer and one consumer moving 64-byte entries through TQ::YQueue
// (15 entries circulating between the free and used lists) against a
// mutex + condition-variable queue of the same shape. The "ratio" counter is
// YQueue time / standard queue time. The default moves 200000 entries per
// run; KT_BENCH_FULL=1 adds the 10 million entry run.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "sup++/core/y_error.h"
#include "sup++/thread/y_queue.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/thread/thread.h"

namespace {

typedef std::array<uint8_t, 64> Payload;
// Passing an entry between the lists hands over a pointer, so the 64 bytes themselves are never
// copied.
typedef std::shared_ptr<Payload> Entry;
// Caps how far the producer can run ahead: with all 15 entries filled and waiting, it blocks until
// the consumer gives one back.
const int kEntries = 15;

// The static runs the start-up chain once and keeps its result, so a failed start is reported
// again on later calls, not retried.
bool Ready() {
  static bool ready =
      PrvInitMemoryList() == 0 && PrvInitHandleTables() == 0 && PrvInitThreads() == 0;
  return ready;
}

// The same free/used exchange over std::mutex and two condition variables.
class StandardQueue {
 public:
  void PutFree(Entry e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(std::move(e));
    m_freeReady.notify_one();
  }
  Entry GetFree() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Completion does not end this wait; only a returned entry does.
    m_freeReady.wait(lock, [this] { return !m_free.empty(); });
    Entry e = std::move(m_free.front());
    m_free.pop_front();
    return e;
  }
  void PutUsed(Entry e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_used.push_back(std::move(e));
    m_usedReady.notify_one();
  }
  // Null once the used list is empty and the data complete.
  Entry GetUsed() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Completion discards nothing: entries still queued are handed out first, and only then does
    // the empty list yield null.
    m_usedReady.wait(lock, [this] { return !m_used.empty() || m_complete; });
    if (m_used.empty()) return Entry();
    Entry e = std::move(m_used.front());
    m_used.pop_front();
    return e;
  }
  void SetComplete() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex so that a consumer between testing the condition and going to sleep
    // cannot miss it.
    m_complete = true;
    m_usedReady.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_freeReady;
  std::condition_variable m_usedReady;
  std::deque<Entry> m_free;
  std::deque<Entry> m_used;
  bool m_complete = false;
};

// Entry n is filled with n modulo 256 and adds its first and last byte to the sum, so a count of 3
// returns 0 + 2 + 4 = 6.
uint64_t MoveThroughYQueue(uint64_t count) {
  TQ::YQueue<Entry> queue;
  for (int i = 0; i < kEntries; ++i) queue.PutFreeEntry(std::make_shared<Payload>(), false);
  uint64_t sum = 0;
  std::thread consumer([&] {
    try {
      // The loop has no exit test; it ends when GetUsedEntry throws.
      for (;;) {
        Entry e = queue.GetUsedEntry(true);
        sum += (*e)[0] + (*e)[63];
        queue.PutFreeEntry(e, false);
      }
    } catch (const TQ::YError&) {
      // 67: the producer ended the data.
    }
  });
  for (uint64_t n = 0; n < count; ++n) {
    Entry e = queue.GetFreeEntry(true);
    e->fill(static_cast<uint8_t>(n));
    queue.PutUsedEntry(e, false);
  }
  queue.SetComplete(true, false);
  // The join must come before sum is read, since sum is not atomic, and before the queue the
  // thread refers to is destroyed.
  consumer.join();
  return sum;
}

uint64_t MoveThroughStandardQueue(uint64_t count) {
  StandardQueue queue;
  for (int i = 0; i < kEntries; ++i) queue.PutFree(std::make_shared<Payload>());
  uint64_t sum = 0;
  std::thread consumer([&] {
    // A null entry ends the loop, which works because the circulating entries are never null.
    while (Entry e = queue.GetUsed()) {
      sum += (*e)[0] + (*e)[63];
      queue.PutFree(e);
    }
  });
  for (uint64_t n = 0; n < count; ++n) {
    Entry e = queue.GetFree();
    e->fill(static_cast<uint8_t>(n));
    queue.PutUsed(e);
  }
  queue.SetComplete();
  consumer.join();
  return sum;
}

void BM_YQueueOverStandardQueue(benchmark::State& state) {
  if (!Ready()) {
    state.SkipWithError("runtime services did not start");
    return;
  }
  using Clock = std::chrono::steady_clock;
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  Clock::duration own{}, standard{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Each timed run includes building the queue and its 15 payloads and starting and joining the
    // consumer, alike on both sides.
    benchmark::DoNotOptimize(MoveThroughYQueue(count));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(MoveThroughStandardQueue(count));
    auto t2 = Clock::now();
    own += t1 - t0;
    standard += t2 - t1;
  }
  double ratio = standard.count() ? static_cast<double>(own.count()) / standard.count() : 0;
  state.counters["ratio"] = ratio;
  // Divides by YQueue's own time only: 10 iterations of 200000 entries in 0.5 s give 4,000,000 per
  // second.
  state.counters["entries/s (YQueue)"] = benchmark::Counter(
      static_cast<double>(count) * state.iterations() / std::chrono::duration<double>(own).count());
  // Doubled because each iteration moves count entries through both queues.
  state.SetItemsProcessed(static_cast<int64_t>(count) * state.iterations() * 2);
}

void Register() {
  benchmark::RegisterBenchmark("BM_YQueueOverStandardQueue", BM_YQueueOverStandardQueue)
      ->Arg(200000)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  const char* full = std::getenv("KT_BENCH_FULL");
  // Only the first character is tested, so "10" also adds the long run.
  if (full != nullptr && full[0] == '1') {
    benchmark::RegisterBenchmark("BM_YQueueOverStandardQueue_Full", BM_YQueueOverStandardQueue)
        ->Arg(10000000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

// The comma expression runs Register during static initialization, so the benchmarks are
// registered before main starts.
const int kRegistered = (Register(), 0);

}  // namespace
