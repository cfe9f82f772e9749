// The snapshot manager's path mapping per file: GetSnapPath of a live path
// and GetOriginalPath of the snapshot path it gives, on a btrfs drive whose
// snapshot set exists, beside one stat(2) of the same file's host path (the
// least a backup does per file). Skipped without loop devices or the btrfs
// tools.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_library.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "platform/ntfs_image.h"
#include "platform/run_program.h"
#include "sup/core/startup.h"

namespace {

namespace fs = std::filesystem;
// Sets up a machine root whose drive D: is a btrfs image, fills it with small files, snapshots it,
// and then times path mapping and stat over those files. Both benchmarks share one Machine, built
// on first use, and each skips itself unless the whole setup succeeded.
constexpr int kFiles = 1000;

struct Machine {
  fs::path root = fs::temp_directory_path() / ("snapshot_path_bench_" + std::to_string(getpid()));
  std::unique_ptr<BenchLibrary> library;
  std::unique_ptr<YVssManager> manager;
  std::vector<TQ::YString> livePaths;
  std::vector<std::string> hostPaths;
  // Set by the last step of the constructor. After an early return the path lists may be empty,
  // and the benchmarks' modulo by their size would divide by zero, so they test this first.
  bool ready = false;

  Machine() {
    // Checked before anything is created, so a machine that cannot run this leaves no directory
    // behind.
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0 ||
        platform::FindProgram("mkfs.btrfs").empty())
      return;
    fs::create_directories(root / "C");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // library starts on root.
    std::ofstream(root / "machine.ini")
        << "[drives]\nC=C\nD=D\n[volume:D]\nbtrfs=D.img\nsize=256\n";
    library =
        std::make_unique<BenchLibrary>(root, SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED);
    if (!library->ready() || platform::UseNtfsImages() != 0) return;
    for (int i = 0; i < kFiles; ++i) {
      // File 123 becomes d3/f123, live path D:\d3\f123; ten directories hold 100 files each. Both
      // lists get it at the same index.
      const std::string name = "d" + std::to_string(i % 10) + "/f" + std::to_string(i);
      fs::create_directories(root / "D" / ("d" + std::to_string(i % 10)));
      std::ofstream(root / "D" / name) << i;
      const std::string live = "D:\\d" + std::to_string(i % 10) + "\\f" + std::to_string(i);
      livePaths.push_back(TQ::YString(live.c_str()));
      hostPaths.push_back((root / "D" / name).string());
    }
    manager = std::make_unique<YVssManager>();
    manager->AddVolumeToSnapSet(TQ::YVolume(TQ::YString("D:\\")));
    ready = manager->CreateBackupSnapshot();
  }
  ~Machine() {
    // The manager goes before the images it works on are left, and root is removed last.
    manager.reset();
    platform::LeaveNtfsImages();
    std::error_code ignored;
    if (library) fs::remove_all(root, ignored);
  }
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_SnapPathAndBack(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) {
    state.SkipWithError("no loop devices or btrfs tools, or the snapshot failed");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    // One item is the way there and back.
    const TQ::YString snap = m.manager->GetSnapPath(m.livePaths[i++ % m.livePaths.size()]);
    benchmark::DoNotOptimize(m.manager->GetOriginalPath(snap));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnapPathAndBack);

void BM_StatOfTheSameFile(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) {
    state.SkipWithError("no loop devices or btrfs tools, or the snapshot failed");
    return;
  }
  size_t i = 0;
  struct stat st;
  for (auto _ : state)
    benchmark::DoNotOptimize(stat(m.hostPaths[i++ % m.hostPaths.size()].c_str(), &st));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatOfTheSameFile);

}  // namespace
