// Small files backed up whole through TQ::YBackupFile against the host
// calls a plain copy program makes. C: holds 10,000 files of 1 KiB in 100
// folders. Each iteration opens every file with path information (0x10),
// reads every stream and closes it, then does open, fstat, read and close
// of the same files on the host; "ratio" = library time / host time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_library.h"
#include "bench/paired.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_backup_file.h"
#include "sup++/win/y_stream_info.h"

namespace {

constexpr int kFiles = 10000;
constexpr size_t kFileSize = 1024;
// Far larger than a file, so on the host one read takes all 1024 bytes and a second returns 0 to
// end the loop.
constexpr uint32_t kChunk = 64 * 1024;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

// Writes the whole tree before it starts the library on it. windows_ and host_ are filled in the
// same pass, so index i names the same file in both and the two sides visit the files in the same
// order.
class SmallFiles {
 public:
  SmallFiles() {
    root_ = std::filesystem::temp_directory_path() /
            ("kt_backup_file_bench_" + std::to_string(getpid()));
    const std::string data(kFileSize, 'd');
    for (int i = 0; i < kFiles; ++i) {
      const std::string dir = "Dir" + std::to_string(i % 100);
      const std::string file = "File" + std::to_string(i) + ".dat";
      // For i below 100, i % 100 is i itself, so the first 100 passes make every folder; file 1234
      // later finds Dir34 already there.
      if (i < 100) std::filesystem::create_directories(root_ / "C" / dir);
      std::ofstream(root_ / "C" / dir / file) << data;
      windows_.emplace_back(("C:\\" + dir + "\\" + file).c_str());
      host_.push_back((root_ / "C" / dir / file).string());
    }
    library_ = std::make_unique<BenchLibrary>(root_, kFlags);
  }
  bool ready() const { return library_->ready(); }
  const std::vector<TQ::YString>& windows() const { return windows_; }
  const std::vector<std::string>& host() const { return host_; }

 private:
  std::filesystem::path root_;
  std::vector<TQ::YString> windows_;
  std::vector<std::string> host_;
  std::unique_ptr<BenchLibrary> library_;
};

// Built on the first call and kept until exit, so repeated calls of the benchmark function reuse
// one tree and one library.
const SmallFiles& TheFiles() {
  static SmallFiles files;
  return files;
}

// Every stream's bytes of one file.
uint64_t BackUp(TQ::YBackupFile& file, const TQ::YString& path,
                std::vector<unsigned char>& buffer) {
  file.Open(TQ::YBackupFile::READ_FOR_BACKUP, path, TQ::YBackupFile::OPTION_PATH_INFORMATION);
  uint64_t total = 0;
  // A null stream ends the file and a read of 0 bytes ends a stream; the total spans all streams,
  // not just the file's data.
  while (std::shared_ptr<TQ::YStreamInfo> stream = file.GetNextStream())
    while (uint64_t got = stream->Read(buffer.data(), kChunk)) total += got;
  file.Close();
  return total;
}

uint64_t CopyHost(const std::string& path, std::vector<unsigned char>& buffer) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  struct stat facts;
  fstat(fd, &facts);
  // Starts from the inode's low bit to put the fstat result to use, so a 1024-byte file returns
  // 1024 or 1025, not an exact byte count.
  uint64_t total = uint64_t(facts.st_ino & 1);
  ssize_t n;
  while ((n = read(fd, buffer.data(), kChunk)) > 0) total += uint64_t(n);
  close(fd);
  return total;
}

void BM_BackupFileSmallFiles(benchmark::State& state) {
  // Fetched ahead of Paired, so that building the tree stays out of the measured work.
  const SmallFiles& files = TheFiles();
  if (!files.ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  std::vector<unsigned char> buffer(kChunk);
  TQ::YBackupFile file;
  bool failed = false;
  Paired(
      state, 1,
      [&](int) {
        for (const TQ::YString& path : files.windows()) {
          // Caught per file, so one failure neither unwinds through Paired nor stops the remaining
          // files; the flag is reported after the runs.
          try {
            benchmark::DoNotOptimize(BackUp(file, path, buffer));
          } catch (const TQ::YError&) {
            failed = true;
          }
        }
      },
      [&](int) {
        for (const std::string& path : files.host())
          benchmark::DoNotOptimize(CopyHost(path, buffer));
      });
  if (failed) state.SkipWithError("a file could not be backed up");
  // Counts each file once per iteration, though both sides read it: 3 iterations give 30,000
  // items.
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_BackupFileSmallFiles)->Unit(benchmark::kMillisecond);

}  // namespace
