// A file's backup stream through TQ::YWinBackupStreamManager against the
// host's read(2) of the same bytes. The file on C: holds 256 MiB of data
// and two named streams. "Read": every stream's data in 1 MiB reads, the
// security and named streams then passed with GetNextStream; "Skip": every
// stream passed with GetNextStream unread. Each iteration opens the file
// and walks it once, then reads the host file with read(2) in 1 MiB reads;
// "ratio" = library time / read(2) time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_library.h"
#include "bench/paired.h"
#include "platform/backup_layout.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_stream_info.h"
#include "sup++/win/y_win_backup_stream_manager.h"
#include "sup++/win/y_win_handle.h"

namespace {

constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
constexpr uint32_t kChunk = 1 << 20;
constexpr uint32_t kChunks = 256;
constexpr uint32_t kStreamSize = 64 * 1024;
const char kWindowsPath[] = "C:\\streams.bin";

// The header of a named stream as the restore side takes it (a NUL unit
// after the name).
TQ::YHeapPtr<unsigned char> NamedHeader(const std::u16string& name, uint64_t size) {
  std::string bytes = platform::StreamHeaderBytes(4, 0, size, name);
  bytes.append(2, '\0');
  return TQ::YHeapPtr<unsigned char>(bytes.data(), uint32_t(bytes.size()), "bench header");
}

class StreamFile {
 public:
  StreamFile() {
    root_ = std::filesystem::temp_directory_path() /
            ("kt_backup_stream_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "C");
    host_ = (root_ / "C" / "streams.bin").string();
    std::vector<char> chunk(kChunk);
    for (uint32_t i = 0; i < kChunk; ++i) chunk[i] = char(i * 31);
    std::ofstream out(host_, std::ios::binary);
    for (uint32_t i = 0; i < kChunks; ++i) out.write(chunk.data(), chunk.size());
    out.close();
    library_ = std::make_unique<BenchLibrary>(root_, kFlags);
    if (!library_->ready()) return;
    try {
      TQ::YWinUtil::YWinHandle file(TQ::YFileUtil::OpenForBackupWrite(kWindowsPath, false, 0));
      TQ::YWinBackupStreamManager manager(file.Value(), TQ::YBackupFileIo::WRITE);
      const std::vector<unsigned char> data(kStreamSize, 's');
      for (const char16_t* name : {u":first:$DATA", u":second:$DATA"}) {
        manager.AddStream(NamedHeader(name, kStreamSize))->Write(data.data(), kStreamSize);
      }
      ready_ = true;
    } catch (const TQ::YError&) {
    }
  }
  bool ready() const { return ready_; }
  const std::string& host() const { return host_; }

 private:
  std::filesystem::path root_;
  std::string host_;
  std::unique_ptr<BenchLibrary> library_;
  bool ready_ = false;
};

const StreamFile& TheFile() {
  static StreamFile file;
  return file;
}

// Walks the file's streams once; read: each stream's data in 1 MiB reads.
// The data bytes read.
uint64_t Walk(bool read, std::vector<unsigned char>& buffer) {
  TQ::YWinUtil::YWinHandle file(TQ::YFileUtil::OpenForBackupRead(kWindowsPath));
  TQ::YWinBackupStreamManager manager(file.Value(), TQ::YBackupFileIo::READ);
  uint64_t total = 0;
  while (std::shared_ptr<TQ::YStreamInfo> stream = manager.GetNextStream()) {
    if (!read || stream->GetId() != 1) continue;
    while (uint64_t got = stream->Read(buffer.data(), kChunk)) total += got;
  }
  return total;
}

uint64_t ReadHost(const std::string& path, std::vector<unsigned char>& buffer) {
  const int fd = open(path.c_str(), O_RDONLY);
  uint64_t total = 0;
  ssize_t n;
  while ((n = read(fd, buffer.data(), kChunk)) > 0) total += uint64_t(n);
  close(fd);
  return total;
}

void BM_BackupStream(benchmark::State& state) {
  const StreamFile& file = TheFile();
  if (!file.ready()) {
    state.SkipWithError("the library or the named streams could not be set up");
    return;
  }
  const bool read = state.range(0) != 0;
  std::vector<unsigned char> buffer(kChunk);
  Paired(
      state, 1, [&](int) { benchmark::DoNotOptimize(Walk(read, buffer)); },
      [&](int) { benchmark::DoNotOptimize(ReadHost(file.host(), buffer)); });
  state.SetLabel(read ? "Read" : "Skip");
}
BENCHMARK(BM_BackupStream)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
