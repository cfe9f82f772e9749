// The work pool against a plain condition-variable thread pool with as many
// threads as the work pool has grown to: submit-to-run latency of one item
// on an idle pool, and items per second with 1 and 8 producers that each
// keep a batch of items in flight and wait for them. Both pools run in the
// same benchmark, interleaved, and the "ratio" counter is work pool / plain
// pool (time for latency, items per second for throughput).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/thread/thread.h"
#include "sup/thread/work_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

void StartLibrary() {
  static bool started = [] {
    PrvInitMemoryList();
    PrvInitHandleTables();
    PrvInitThreads();
    PrvInitWorkPool();
    return true;
  }();
  (void)started;
}

uint32_t PoolThreads() {
  return __atomic_load_n(&SvcGetGlobalDataEx()->workThreadCount, __ATOMIC_ACQUIRE);
}

// The alternative: a fixed set of threads on one mutex, one condition
// variable and a deque; a task's completion is an atomic flag.
class PlainPool {
 public:
  struct Task {
    void (*fn)(void*);
    void* arg;
    std::atomic<bool> done{false};
  };

  explicit PlainPool(uint32_t threads) {
    for (uint32_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Run(); });
  }
  ~PlainPool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  uint32_t Size() const { return static_cast<uint32_t>(workers_.size()); }

  void Submit(Task* task) {
    task->done.store(false, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(task);
    }
    wake_.notify_one();
  }

  static void Wait(Task* task) {
    while (!task->done.load(std::memory_order_acquire)) std::this_thread::yield();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Task* task = queue_.front();
      queue_.pop_front();
      hold.unlock();
      task->fn(task->arg);
      task->done.store(true, std::memory_order_release);
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task*> queue_;
  std::vector<std::thread> workers_;
  bool stop_ = false;
};

// One plain pool at a time, sized to the work pool's thread count.
PlainPool& Plain(uint32_t threads) {
  static std::unique_ptr<PlainPool> pool;
  if (threads == 0) threads = 1;
  if (!pool || pool->Size() != threads) {
    pool.reset();
    pool = std::make_unique<PlainPool>(threads);
  }
  return *pool;
}

// Latency: the item stamps when it starts.
std::atomic<int64_t> g_ranAt{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

uint32_t StampItem(uint64_t, uint32_t, _tagVariant*) {
  g_ranAt.store(NowNs(), std::memory_order_release);
  return 0;
}
void StampTask(void*) { g_ranAt.store(NowNs(), std::memory_order_release); }

void BM_SubmitToRunLatency(benchmark::State& state) {
  StartLibrary();
  uint64_t item = 0;
  SvcSubmitWork(StampItem, "bench", 0, 0, nullptr, &item);  // grow to one thread
  SvcWaitForWorkToCompleteEx(&item, 1);
  PlainPool& plain = Plain(PoolThreads());
  PlainPool::Task task;
  task.fn = StampTask;
  task.arg = nullptr;

  int64_t poolNs = 0, plainNs = 0;
  for (auto _ : state) {
    int64_t t0 = NowNs();
    SvcSubmitWork(StampItem, "bench", 0, 0, nullptr, &item);
    SvcWaitForWorkToCompleteEx(&item, 1);
    poolNs += g_ranAt.load(std::memory_order_acquire) - t0;

    t0 = NowNs();
    plain.Submit(&task);
    PlainPool::Wait(&task);
    plainNs += g_ranAt.load(std::memory_order_acquire) - t0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pool_ns"] = poolNs / n;
  state.counters["plain_ns"] = plainNs / n;
  state.counters["ratio"] = plainNs ? static_cast<double>(poolNs) / plainNs : 0;
  state.counters["threads"] = plain.Size();
}

// Throughput: producers keep a batch in flight and wait for it.
constexpr uint32_t kBatch = 32;
constexpr uint32_t kBatchesPerProducer = 50;

uint32_t EmptyItem(uint64_t, uint32_t, _tagVariant*) { return 0; }
void EmptyTask(void*) {}

double PoolRun(uint32_t producers) {
  auto produce = [] {
    uint64_t items[kBatch];
    for (uint32_t b = 0; b < kBatchesPerProducer; ++b) {
      for (uint64_t& item : items) SvcSubmitWork(EmptyItem, "bench", 0, 0, nullptr, &item);
      for (uint64_t& item : items) SvcWaitForWorkToCompleteEx(&item, 1);
    }
  };
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (uint32_t p = 0; p < producers; ++p) threads.emplace_back(produce);
  for (std::thread& t : threads) t.join();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double PlainRun(PlainPool& pool, uint32_t producers) {
  auto produce = [&pool] {
    std::vector<PlainPool::Task> tasks(kBatch);
    for (PlainPool::Task& task : tasks) {
      task.fn = EmptyTask;
      task.arg = nullptr;
    }
    for (uint32_t b = 0; b < kBatchesPerProducer; ++b) {
      for (PlainPool::Task& task : tasks) pool.Submit(&task);
      for (PlainPool::Task& task : tasks) PlainPool::Wait(&task);
    }
  };
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (uint32_t p = 0; p < producers; ++p) threads.emplace_back(produce);
  for (std::thread& t : threads) t.join();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_ItemsPerSecond(benchmark::State& state) {
  StartLibrary();
  const uint32_t producers = static_cast<uint32_t>(state.range(0));
  PoolRun(producers);  // let the pool grow to what this load needs
  PlainPool& plain = Plain(PoolThreads());
  double poolSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    poolSeconds += PoolRun(producers);
    plainSeconds += PlainRun(plain, producers);
  }
  const double items =
      static_cast<double>(state.iterations()) * producers * kBatch * kBatchesPerProducer;
  const double poolRate = poolSeconds > 0 ? items / poolSeconds : 0;
  const double plainRate = plainSeconds > 0 ? items / plainSeconds : 0;
  state.counters["pool_items_s"] = poolRate;
  state.counters["plain_items_s"] = plainRate;
  state.counters["ratio"] = plainRate > 0 ? poolRate / plainRate : 0;
  state.counters["threads"] = plain.Size();
}

}  // namespace

BENCHMARK(BM_SubmitToRunLatency)->UseRealTime();
BENCHMARK(BM_ItemsPerSecond)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
