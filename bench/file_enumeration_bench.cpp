// An object's full enumeration of a generated tree of 100,000 files (100
// folders of 1,000) into a BackupFile that only counts, against
// std::filesystem::recursive_directory_iterator over the same host folder.
// The enumeration runs its plex processor and both enumerators, each of
// which walks the whole tree and tests every entry (size window, name
// length, exclusion rules). The "ratio" counter is enumeration time /
// iterator time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/tree_machine.h"
#include "bench/vam_record.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/registry.h"
#include "sup++/core/y_error.h"
#include "sup/core/startup.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFolders = 100;
constexpr uint32_t kFilesPerFolder = 1000;
// The files, the folders, and the tree's own folder from both enumerators.
constexpr uint64_t kHandedOver = uint64_t(kFolders) * kFilesPerFolder + kFolders + 2;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

class CountingObject : public YObject {
 public:
  CountingObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
      : YObject(parent, info) {}
  void BackupFile(const Context&, const Descriptor&, const TQ::YString&, const uint64_t&, uint32_t,
                  bool) override {
    ++count;
  }
  void InstantiateObjects() override {}
  std::atomic<uint64_t> count{0};
};

struct Machine : TreeMachine {
  Machine() : TreeMachine("kt_file_enumeration_bench", kFolders, kFilesPerFolder, kFlags) {
    // The registry store is first used by the enumeration; made here, it
    // outlives the library's shutdown when the program ends.
    platform::FlushRegistry();
  }
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

uint64_t CountWithIterator(const fs::path& tree) {
  uint64_t entries = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree)) {
    (void)entry;
    ++entries;
  }
  return entries;
}

void BM_ObjectEnumerationOverRecursiveIterator(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  YVamManager manager;
  auto root = std::make_shared<CountingObject>(nullptr, VamBenchRecord("ROOT"));
  auto object = std::make_shared<CountingObject>(root, VamBenchRecord("File Systems"));
  root->AddObject(object);
  YJobContext job(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto descriptor = std::make_shared<TQ::YFileDescriptor>();

  using Clock = std::chrono::steady_clock;
  Clock::duration own{}, standard{};
  try {
    descriptor->Initialize("C:\\tree", "*", true, false);
    for (auto _ : state) {
      auto context = std::make_shared<YObjectContext>(object, &job);
      object->count = 0;
      auto t0 = Clock::now();
      object->BackupFileDescriptors(context, {descriptor});
      auto t1 = Clock::now();
      const uint64_t iterated = CountWithIterator(machine.tree());
      auto t2 = Clock::now();
      if (object->count != kHandedOver || iterated != kHandedOver - 2) {
        state.SkipWithError("the two listings differ");
        break;
      }
      own += t1 - t0;
      standard += t2 - t1;
    }
  } catch (const TQ::YError& error) {
    state.SkipWithError(error.what());
  }
  root->Deinitialize();
  state.counters["ratio"] = standard.count() ? double(own.count()) / double(standard.count()) : 0;
  state.counters["files/s (enumeration)"] =
      benchmark::Counter(double(kFolders) * kFilesPerFolder * double(state.iterations()) /
                         std::chrono::duration<double>(own).count());
}

BENCHMARK(BM_ObjectEnumerationOverRecursiveIterator)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
