// Listing a generated tree of 100,000 files (100 folders of 1,000) with
// TQ::YFileEnum (the walk on its own thread, entries through the bounded
// queue, Windows attributes for each) against
// std::filesystem::recursive_directory_iterator over the same host folder.
// The "ratio" counter is YFileEnum time / iterator time; "walk ratio" is
// the same for the function-layer walk SvcEnumDirectoryEx alone, which reads
// each entry's attributes and times through the platform layer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/tree_machine.h"
#include "platform/machine.h"
#include "sup++/core/y_error.h"
#include "sup++/file/y_file_enum.h"
#include "sup/core/startup.h"
#include "sup/file/file_api.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFolders = 100;
constexpr uint32_t kFilesPerFolder = 1000;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

TreeMachine& TheMachine() {
  static TreeMachine machine("kt_file_enum_bench", kFolders, kFilesPerFolder, kFlags);
  return machine;
}

uint64_t CountWithFileEnum() {
  TQ::YFileEnum walk("C:\\tree", "*", true, false);
  uint64_t files = 0;
  while (walk.Enum()) files += walk.IsFile() ? 1 : 0;
  return files;
}

uint32_t CountEntry(uint32_t, const char*, const char*, _tagSYSFIND* find, void* context) {
  if (!(find->attributes & FILE_ATTRIBUTE_DIRECTORY)) ++*static_cast<uint64_t*>(context);
  return 0;
}

// The function-layer walk alone, on the caller's thread: what the
// enumerator adds is the difference.
uint64_t CountWithWalk() {
  uint64_t files = 0;
  SvcEnumDirectoryEx(0, "C:\\tree", nullptr, SVC_ENUM_RECURSIVE, CountEntry, &files, nullptr,
                     nullptr);
  return files;
}

uint64_t CountWithIterator(const fs::path& tree) {
  uint64_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree))
    files += entry.is_regular_file() ? 1 : 0;
  return files;
}

void BM_FileEnumOverRecursiveIterator(benchmark::State& state) {
  TreeMachine& machine = TheMachine();
  if (!machine.ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration own{}, standard{}, walk{};
  for (auto _ : state) {
    uint64_t listed = 0;
    uint64_t iterated = 0;
    uint64_t walked = 0;
    auto t0 = Clock::now();
    try {
      listed = CountWithFileEnum();
    } catch (const TQ::YError& error) {
      state.SkipWithError(error.what());
      return;
    }
    auto t1 = Clock::now();
    iterated = CountWithIterator(machine.tree());
    auto t2 = Clock::now();
    walked = CountWithWalk();
    auto t3 = Clock::now();
    if (listed != iterated || walked != iterated ||
        listed != uint64_t(kFolders) * kFilesPerFolder) {
      state.SkipWithError("the two listings differ");
      return;
    }
    own += t1 - t0;
    standard += t2 - t1;
    walk += t3 - t2;
  }
  state.counters["ratio"] = standard.count() ? double(own.count()) / double(standard.count()) : 0;
  state.counters["walk ratio"] =
      standard.count() ? double(walk.count()) / double(standard.count()) : 0;
  state.counters["files/s (YFileEnum)"] =
      benchmark::Counter(double(kFolders) * kFilesPerFolder * double(state.iterations()) /
                         std::chrono::duration<double>(own).count());
  state.SetItemsProcessed(int64_t(kFolders) * kFilesPerFolder * state.iterations() * 2);
}

BENCHMARK(BM_FileEnumOverRecursiveIterator)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
