// The volume of a path through TQ::YVolume (the volume manager's cache,
// after the first lookup every call is a hit), against what a host program
// does for the same question: stat() of the file and a std::map lookup of
// its st_dev. 10,000 files on C: are walked by 1 and 8 threads; each thread
// times a batch of the library's lookups, then the same batch through
// stat(), and "ratio" = library time / stat time.
//
// A second benchmark loads the context of a volume on a disk image (E:, an
// NTFS partition the disk service made on disk 0, its file system mounted
// on its folder) afresh on every lookup, a cache miss each time, as the
// first lookup of a volume does (the disk service's flags and type, the
// mount paths), against statvfs() of its mount. It needs root, loop
// devices and FUSE.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_library.h"
#include "bench/paired.h"
#include "platform/guid_text.h"
#include "platform/ntfs_image.h"
#include "platform/run_program.h"
#include "platform/vds.h"
#include "platform/vds_disk_preparation.h"
#include "platform/vds_partition_operations.h"
#include "platform/volume_functions.h"
#include "platform/volume_table.h"
#include "sup++/test/support/system_partition.h"
#include "sup++/win/y_volume.h"
#include "sup++/win/y_volume_manager.h"

namespace {

constexpr size_t kPaths = 10000;
constexpr int kBatch = 100;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

class Files {
 public:
  Files() {
    root_ =
        std::filesystem::temp_directory_path() / ("kt_volume_bench_" + std::to_string(getpid()));
    for (size_t i = 0; i < kPaths; ++i) {
      const std::string dir = "d" + std::to_string(i % 100);
      const std::string file = "f" + std::to_string(i) + ".dat";
      std::filesystem::create_directories(root_ / "C" / dir);
      std::ofstream(root_ / "C" / dir / file) << i;
      windows_.emplace_back(("C:\\" + dir + "\\" + file).c_str());
      host_.push_back((root_ / "C" / dir / file).string());
    }
    MakeDiskVolume();
    library_ = std::make_unique<BenchLibrary>(root_, kFlags);
    if (!library_->ready()) return;
    try {
      if (!SetSystemPartition('C')) return;
    } catch (...) {
      return;
    }
    struct stat st;
    if (stat(host_[0].c_str(), &st) == 0) devices_[st.st_dev] = 'C';
    ready_ = true;
    used_ = platform::UseNtfsImages() == 0;
    mounted_ = used_ && !diskVolumeDir_.empty() &&
               platform::IsMountPoint(platform::RealDir(diskVolumeDir_));
  }
  // Unmounted before the library removes the root.
  ~Files() {
    if (used_) platform::LeaveNtfsImages();
  }
  bool ready() const { return ready_; }
  bool mounted() const { return mounted_; }
  const std::string& diskVolumeDir() const { return diskVolumeDir_; }
  const std::vector<TQ::YString>& windows() const { return windows_; }
  const std::vector<std::string>& host() const { return host_; }
  const std::map<dev_t, char>& devices() const { return devices_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<BenchLibrary> library_;
  std::vector<TQ::YString> windows_;
  std::vector<std::string> host_;
  std::map<dev_t, char> devices_;
  std::string diskVolumeDir_;
  bool ready_ = false;
  bool used_ = false;
  bool mounted_ = false;

  // E: NTFS on a partition the disk service made on a 64 MiB disk image.
  void MakeDiskVolume() {
    std::ofstream(root_ / "machine.ini") << "[drives]\nC=C\n[disk0]\n";
    const std::string image = (root_ / "disk0.img").string();
    std::ofstream(image).close();
    if (truncate(image.c_str(), 64 << 20) != 0) return;
    setenv("KT_MACHINE", root_.c_str(), 1);
    platform::ReloadMachine();
    platform::CREATE_PARTITION_PARAMETERS partition;
    std::memset(&partition, 0, sizeof partition);
    partition.style = platform::VDS_PST_MBR;
    partition.MbrPartInfo.partitionType = 0x07;
    GUID id;
    platform::MachineVolume volume;
    if (platform::InitializeDiskImage(0, platform::VDS_PST_MBR) != 0 ||
        platform::CreateDiskPartition(0, 1 << 20, 32 << 20, 512, partition, &id) != 0 ||
        platform::FormatDiskPartition(0, 1 << 20, platform::VDS_FST_NTFS, "Bench", 4096) != 0 ||
        !platform::FindVolumeByGuid(platform::GuidText(id), &volume) ||
        platform::MountOnLetter('E', volume) != 0)
      return;
    diskVolumeDir_ = volume.dir;
  }
};

const Files& TheFiles() {
  static Files files;
  return files;
}

void BM_VolumeOfPathOverStatAndDeviceMap(benchmark::State& state) {
  const Files& files = TheFiles();
  if (!files.ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  try {
    TQ::YVolume warm(files.windows()[0]);  // the one miss, outside the timing
  } catch (...) {
    state.SkipWithError("the volume of C: did not load");
    return;
  }
  // Each thread walks the list from its own place.
  size_t at = (kPaths / size_t(state.threads())) * size_t(state.thread_index());
  Paired(
      state, kBatch,
      [&](int i) {
        if (i == 0 && at + kBatch > kPaths) at = 0;
        TQ::YVolume volume(files.windows()[at + size_t(i)]);
        benchmark::DoNotOptimize(volume.GetSerial());
      },
      [&](int i) {
        struct stat st;
        if (stat(files.host()[at + size_t(i)].c_str(), &st) == 0)
          benchmark::DoNotOptimize(files.devices().find(st.st_dev));
        if (i == kBatch - 1) at += kBatch;
      });
  // One ratio over the threads, not their sum.
  state.counters["ratio"] =
      benchmark::Counter(state.counters["ratio"].value, benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBatch));
}

void BM_DiskVolumeContextLoadOverStatvfs(benchmark::State& state) {
  const Files& files = TheFiles();
  if (!files.ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  platform::MachineVolume e;
  if (!files.mounted() || !platform::FindVolumeByLetter('E', &e)) {
    state.SkipWithError("the disk image's volume is not mounted (root, loop devices, FUSE)");
    return;
  }
  const TQ::YString path(platform::VolumeName(e).c_str());
  Paired(
      state, kBatch,
      [&](int) {
        TQ::YVolumeManager manager;  // empty: every lookup loads
        benchmark::DoNotOptimize(manager.GetVolumeContext(path));
      },
      [&](int) {
        struct statvfs st;
        benchmark::DoNotOptimize(statvfs(files.diskVolumeDir().c_str(), &st));
      });
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBatch));
}

}  // namespace

BENCHMARK(BM_VolumeOfPathOverStatAndDeviceMap)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DiskVolumeContextLoadOverStatvfs)->UseRealTime();
