// The file-system container's folder scan (ScanOpen, ScanRead until the end,
// ScanClose, each entry tested against the owners' exclusion filters)
// over one folder of 20,000 files (100,000 with KT_BENCH_FULL=1), one in a
// hundred excluded by 10 owners (support event 0x70007), against readdir(3)
// over the same host folder. The "ratio" counter is scan time / readdir
// time.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_library.h"
#include "dtb/client/path.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/object/win/y_fs_container.h"
#include "ods/service/class_driver.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_variant.h"
#include "sup++/thread/y_event.h"
#include "sup/core/startup.h"

namespace {

namespace fs = std::filesystem;

// Builds one folder of numbered files, lists it through the container and through readdir, and
// compares the two times. The first call of TheMachine creates the files, starts the library and
// registers the exclusions, so none of that falls inside a measured span. The benchmark then times
// CountWithScan and CountWithReaddir back to back on the shared Machine. Both return a count,
// which must match what the folder holds before the times are added up; their failure paths return
// 0, which fails that check.
uint32_t FileCount() {
  const char* full = std::getenv("KT_BENCH_FULL");
  return full && full[0] == '1' ? 100000 : 20000;
}
const uint32_t kFiles = FileCount();
constexpr uint32_t kOwners = 10;
// Initialized after kFiles, whose value it needs: 20,000 files give 200 excluded ones.
const uint32_t kExcluded = kFiles / 100;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

_tagDTBCOMP Component(uint32_t classId, const char* name) {
  _tagDTBCOMP component{};
  component.classId = classId;
  component.nameType = 5;
  // The struct starts zeroed and the copy stops one byte short, so the name stays terminated even
  // when it is cut.
  std::strncpy(component.name, name, sizeof component.name - 1);
  return component;
}

// Drive C: holds the folder; the library, a manager and a container with
// the owners' filters live until the program ends.
class Machine {
 public:
  Machine() {
    root_ = fs::temp_directory_path() / ("kt_fs_scan_bench_" + std::to_string(getpid()));
    // The host folder C under the root stands for drive C:, so these files are C:\big\f0.dat and
    // onwards to the scan.
    folder_ = root_ / "C" / "big";
    fs::create_directories(folder_);
    for (uint32_t f = 0; f < kFiles; ++f)
      std::ofstream(folder_ / ("f" + std::to_string(f) + ".dat"));
    library_ = std::make_unique<BenchLibrary>(root_, kFlags);
    // An early return leaves container_ null, which is what ready() tests.
    if (!library_->ready()) return;
    manager_ = std::make_unique<YVamManager>();
    auto record = std::make_shared<YObjectInfo>();
    record->m_classId = OBJINFO_CLASS_CONTAINER;
    record->m_subclassId = 7;
    record->m_displayName = "File Systems";
    record->m_className = "YFsContainer";
    container_ = std::make_shared<YFsContainer>(nullptr, record);
    // Spreads the exclusions evenly: with 20,000 files the step is 100, so f0, f100, up to f19900
    // are excluded. Owners rotate by i % 10, which gives each of them 20 files.
    for (uint32_t i = 0; i < kExcluded; ++i) {
      const std::string path = "C:\\big\\f" + std::to_string(i * (kFiles / kExcluded)) + ".dat";
      TQ::YEvent::Raise(YFsContainerBase::ADD_EXCLUDE_EVENT, TQ::YVariant(path.c_str()),
                        TQ::YVariant(uint64_t{i % kOwners}));
    }
  }
  ~Machine() {
    // Teardown runs against the order of construction: the container is deinitialized and dropped
    // while the manager and the library still exist.
    if (container_) container_->Deinitialize();
    container_.reset();
    manager_.reset();
    library_.reset();
  }
  bool ready() const { return container_ != nullptr; }
  const fs::path& folder() const { return folder_; }
  YFsContainer& container() { return *container_; }

 private:
  fs::path root_;
  fs::path folder_;
  std::unique_ptr<BenchLibrary> library_;
  std::unique_ptr<YVamManager> manager_;
  std::shared_ptr<YFsContainer> container_;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

uint64_t CountWithScan(YFsContainer& container) {
  auto scan = std::make_unique<_tagODSSCAN>();
  std::memset(scan.get(), 0, sizeof *scan);
  auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(scan->scanPath);
  // The path goes from the node down to the folder, one level per component, and is built inside
  // the scan block itself.
  for (const _tagDTBCOMP& c : {Component(1027, "node"), Component(1814, "File Systems"),
                               Component(1538, "C:"), Component(1538, "big")}) {
    if (EntAppendPathComponent(path, &c, ODS_SCAN_PATH_SIZE) != 0) return 0;
  }
  uint64_t entries = 0;
  try {
    container.ScanOpen(YFsContainer::FOLDER_CLASS, scan.get());
    // ScanOpen already delivers the first entry, so the count goes up before each ScanRead. Three
    // entries mean one open, two reads that return and a third that throws.
    for (;;) {
      ++entries;
      container.ScanRead(YFsContainer::FOLDER_CLASS, scan.get());
    }
  } catch (const TQ::YError& error) {
    // Code 2 is the normal end of the listing, or an empty one if the open threw it. Another code
    // voids the count.
    if (error.GetCcode() != 2) entries = 0;
  }
  // Reached after the end and after an error alike, since the exception is caught above.
  container.ScanClose(YFsContainer::FOLDER_CLASS, scan.get());
  return entries;
}

uint64_t CountWithReaddir(const fs::path& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  uint64_t entries = 0;
  // readdir also returns the folder itself and its parent, which are not among the created files.
  while (const dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++entries;
  closedir(dir);
  return entries;
}

void BM_FsContainerScanOverReaddir(benchmark::State& state) {
  Machine& machine = TheMachine();
  if (!machine.ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration own{}, standard{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    const uint64_t listed = CountWithScan(machine.container());
    auto t1 = Clock::now();
    const uint64_t read = CountWithReaddir(machine.folder());
    auto t2 = Clock::now();
    // The scan leaves out the excluded files.
    if (read != kFiles || listed != kFiles - kExcluded) {
      const std::string counts = "the listings are not what the folder holds: scan " +
                                 std::to_string(listed) + ", readdir " + std::to_string(read);
      state.SkipWithError(counts.c_str());
      return;
    }
    own += t1 - t0;
    standard += t2 - t1;
  }
  state.counters["ratio"] = standard.count() ? double(own.count()) / double(standard.count()) : 0;
  // The rate is based on the files in the folder, including the excluded ones that the scan leaves
  // out.
  state.counters["entries/s (scan)"] = benchmark::Counter(
      double(kFiles) * double(state.iterations()) / std::chrono::duration<double>(own).count());
  // Doubled because each iteration lists the folder twice, once each way.
  state.SetItemsProcessed(int64_t(kFiles) * state.iterations() * 2);
}

BENCHMARK(BM_FsContainerScanOverReaddir)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
