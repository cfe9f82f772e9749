// The backup read of a file's facts through TQ::YFileUtil: OpenForBackupRead,
// GetFileInformationByHandle, GetFileTimesFromHandle and the close, against
// what a host program does for the same facts: open(), fstat(), statx()
// and close(). 100,000 files on C: are walked with their names in on-disk
// case and upper-cased (each component then found without case); each
// iteration times a batch of the library's reads, then the same batch of
// host calls, and "ratio" = library time / host time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_library.h"
#include "bench/paired.h"
#include "platform/file_queries.h"
#include "platform/handles.h"
#include "sup++/win/y_file_util.h"

namespace {

constexpr size_t kFiles = 100000;
constexpr int kBatch = 100;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

class Files {
 public:
  Files() {
    root_ =
        std::filesystem::temp_directory_path() / ("kt_file_util_bench_" + std::to_string(getpid()));
    for (size_t i = 0; i < kFiles; ++i) {
      const std::string dir = "Dir" + std::to_string(i % 1000);
      const std::string file = "File" + std::to_string(i) + ".dat";
      if (i < 1000) std::filesystem::create_directories(root_ / "C" / dir);
      std::ofstream(root_ / "C" / dir / file) << i;
      std::string windows = "C:\\" + dir + "\\" + file;
      onDisk_.emplace_back(windows.c_str());
      std::transform(windows.begin(), windows.end(), windows.begin(),
                     [](unsigned char c) { return char(std::toupper(c)); });
      upper_.emplace_back(windows.c_str());
      host_.push_back((root_ / "C" / dir / file).string());
    }
    library_ = std::make_unique<BenchLibrary>(root_, kFlags);
  }
  bool ready() const { return library_->ready(); }
  const std::vector<TQ::YString>& windows(bool upper) const { return upper ? upper_ : onDisk_; }
  const std::vector<std::string>& host() const { return host_; }

 private:
  std::filesystem::path root_;
  std::vector<TQ::YString> onDisk_, upper_;
  std::vector<std::string> host_;
  std::unique_ptr<BenchLibrary> library_;
};

const Files& TheFiles() {
  static Files files;
  return files;
}

void BM_BackupReadFactsOverOpenFstatStatx(benchmark::State& state) {
  const Files& files = TheFiles();
  if (!files.ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  const std::vector<TQ::YString>& windows = files.windows(state.range(0) != 0);
  size_t at = 0;
  bool failed = false;
  Paired(
      state, kBatch,
      [&](int i) {
        if (i == 0 && at + kBatch > kFiles) at = 0;
        try {
          HANDLE file = TQ::YFileUtil::OpenForBackupRead(windows[at + size_t(i)]);
          platform::BY_HANDLE_FILE_INFORMATION info;
          platform::EntryTimes times;
          benchmark::DoNotOptimize(platform::ReadHandleFacts(file, &info, &times));
          TQ::_FILE_BASIC_INFORMATION basic;
          TQ::YFileUtil::GetFileTimesFromHandle(file, basic);
          benchmark::DoNotOptimize(basic.ChangeTime);
          platform::CloseHandle(file);
        } catch (...) {
          failed = true;
        }
      },
      [&](int i) {
        const int fd = open(files.host()[at + size_t(i)].c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        benchmark::DoNotOptimize(fstat(fd, &st));
        struct statx sx;
        benchmark::DoNotOptimize(
            statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx));
        close(fd);
        if (i == kBatch - 1) at += kBatch;
      });
  if (failed) state.SkipWithError("a backup read failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBatch));
}

}  // namespace

BENCHMARK(BM_BackupReadFactsOverOpenFstatStatx)->ArgName("upper")->Arg(0)->Arg(1);
