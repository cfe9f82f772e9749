// The change-journal manager's journal cache: PutToJournalCache of 100,000
// new version-3 records (one thread, and two threads sharing the records),
// against inserting the same keys into a std::unordered_set in the same
// run. The "ratio" counter is own time / unordered_set time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/bench_library.h"
#include "bench/usn_records.h"
#include "ods++/server/vam/journal/y_usn_journal_manager.h"
#include "sup++/core/y_error.h"
#include "sup/core/startup.h"

namespace {

namespace fs = std::filesystem;
namespace J = TQ::YUsnJournal;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRecords = 100000;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

// The manager with its cache in a folder of the bench machine.
class CacheManager : public YUsnJournalManager {
 public:
  // Deriving from the manager gives access to its cache member and lets the benchmark call the two
  // methods named below. The path is set before the purge, so that the purge applies to this run's
  // cache.
  explicit CacheManager(const std::string& path) {
    m_journalCache.Path(TQ::YString(path.c_str()));
    m_journalCache.Purge(true);
  }
  using YUsnJournalManager::JournalCacheKey;
  using YUsnJournalManager::PutToJournalCache;
};

class Machine {
 public:
  Machine() {
    root_ = fs::temp_directory_path() / ("kt_usn_cache_bench_" + std::to_string(getpid()));
    fs::create_directories(root_ / "C" / "index");
    std::ofstream(root_ / "machine.ini") << "[drives]\nC=C\n[windows]\nmajor=6\nminor=2\n";
    library_ = std::make_unique<BenchLibrary>(root_, kFlags);
    const std::u16string name = u"file00000.dat";
    // Every record gets its own id, so every key should be new: i = 250 gives id 1250 and parent
    // 55. Offsets are kept rather than pointers because records_ moves its storage as it grows.
    for (uint32_t i = 0; i < kRecords; ++i) {
      offsets_.push_back(records_.size());
      AppendV3Record(records_, 1000 + i, 5 + i % 100, 0, 0x100, name);
    }
  }
  bool ready() const { return library_ && library_->ready(); }
  // Only reads vectors that no longer change after construction, so the worker threads can call it
  // at the same time without a lock.
  J::UsnRecord Record(size_t i) const { return J::UsnRecord(records_.data() + offsets_[i]); }
  // The folder C:\index is made by the constructor. Run numbers start again at 1 for each thread
  // count, so names recur and the manager's purge matters.
  std::string CachePath(int run) const {
    return "C:\\index\\bench " + std::to_string(run) + " - Cache.db";
  }

 private:
  fs::path root_;
  std::unique_ptr<BenchLibrary> library_;
  std::vector<uint8_t> records_;
  std::vector<size_t> offsets_;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// Building the keys is timed along with inserting them, as the manager has to work from the same
// records. The set is destroyed only after the return value is taken, so freeing it is not
// counted.
Clock::duration UnorderedSet(const Machine& machine) {
  const auto t0 = Clock::now();
  std::unordered_set<std::string> keys;
  size_t fresh = 0;
  for (size_t i = 0; i < kRecords; ++i)
    fresh += keys.insert(CacheManager::JournalCacheKey(machine.Record(i))).second;
  benchmark::DoNotOptimize(fresh);
  return Clock::now() - t0;
}

void BM_PutToJournalCache(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  const size_t threads = size_t(state.range(0));
  Clock::duration own{}, set{};
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CacheManager manager(machine.CachePath(++run));
    state.ResumeTiming();
    std::atomic<size_t> fresh{0};
    // Starting and joining the threads counts as own time, also with a single thread.
    const auto t0 = Clock::now();
    try {
      std::vector<std::thread> workers;
      for (size_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
          // The threads take interleaved, disjoint shares: with two, one puts records 0, 2, 4 and
          // the other 1, 3, 5. Both add to fresh, which is therefore atomic.
          for (size_t i = t; i < kRecords; i += threads)
            fresh += manager.PutToJournalCache(machine.Record(i));
        });
      for (std::thread& worker : workers) worker.join();
    } catch (const TQ::YError& error) {
      state.SkipWithError(error.GetSummary().c_str());
      return;
    }
    own += Clock::now() - t0;
    state.PauseTiming();
    set += UnorderedSet(machine);
    state.ResumeTiming();
    // The cache was purged and all ids differ, so a smaller count means that a put was not
    // reported as new.
    if (fresh != kRecords) {
      state.SkipWithError(("new keys: " + std::to_string(fresh.load())).c_str());
      return;
    }
  }
  state.counters["ratio"] = set.count() ? double(own.count()) / double(set.count()) : 0;
  state.counters["set ms"] =
      std::chrono::duration<double, std::milli>(set).count() / double(state.iterations());
  // Three iterations with 0.6 s of own time in total give 300,000 / 0.6 = 500,000 records/s.
  state.counters["records/s"] = benchmark::Counter(double(kRecords) * double(state.iterations()) /
                                                   std::chrono::duration<double>(own).count());
}

BENCHMARK(BM_PutToJournalCache)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
