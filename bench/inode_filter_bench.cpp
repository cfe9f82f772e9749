// File ids taken into TQ::YInodeFilter against std::unordered_set<uint64_t>
// insert, the set it is built over. Each iteration adds a million ids
// (scattered 64-bit values, one volume) with AddHandledFile(volume, id,
// size) to a new filter, then inserts the same ids into a new set; "ratio"
// = library time / set time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/bench_library.h"
#include "bench/paired.h"
#include "sup++/filter/y_inode_filter.h"
#include "sup++/test/support/system_partition.h"
#include "sup++/win/y_volume.h"

namespace {

constexpr size_t kIds = 1000000;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

std::vector<uint64_t> Ids() {
  std::vector<uint64_t> ids(kIds);
  uint64_t state = 0x35;
  for (uint64_t& id : ids) {
    // splitmix64: file ids spread as a volume's records are reused.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    id = z ^ (z >> 31);
  }
  return ids;
}

// The library on a machine whose C: is named as the system partition, so
// that its volume loads. Everything the library makes on the way is made
// while this is built, so it goes before the machine root is removed
// (the volume, declared last, goes first).
class Machine {
 public:
  Machine() {
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("kt_inode_filter_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "C");
    library_ = std::make_unique<BenchLibrary>(root, kFlags);
    if (!library_->ready()) return;
    try {
      if (!SetSystemPartition('C')) return;
      volume_ = std::make_unique<TQ::YVolume>(TQ::YString("C:\\"));
    } catch (...) {
      return;
    }
  }
  // Null when the library or the volume did not start.
  const TQ::YVolume* volume() const { return volume_.get(); }

 private:
  std::unique_ptr<BenchLibrary> library_;
  std::unique_ptr<TQ::YVolume> volume_;
};

const Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_InodeFilterAdd(benchmark::State& state) {
  if (!TheMachine().volume()) {
    state.SkipWithError("the library or the volume of C: did not start");
    return;
  }
  const std::vector<uint64_t> ids = Ids();
  const TQ::YVolume& volume = *TheMachine().volume();
  size_t added = 0;
  Paired(
      state, 1,
      [&](int) {
        TQ::YInodeFilter filter;
        for (uint64_t id : ids) added += filter.AddHandledFile(volume, id, 1024);
        benchmark::DoNotOptimize(filter.GetTotalSize());
      },
      [&](int) {
        std::unordered_set<uint64_t> set;
        for (uint64_t id : ids) added += set.insert(id).second;
        benchmark::DoNotOptimize(set.size());
      });
  benchmark::DoNotOptimize(added);
  state.SetItemsProcessed(state.iterations() * int64_t(kIds));
}
BENCHMARK(BM_InodeFilterAdd)->Unit(benchmark::kMillisecond);

}  // namespace
