// SvcCopyFile of a 1 GiB file (512 KiB reads and writes through the file
// API, into a temporary name that then replaces the target) against the
// system's cp of the same file. The "ratio" counter is SvcCopyFile time /
// cp time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_library.h"
#include "bench/paired.h"
#include "platform/machine.h"
#include "sup/core/startup.h"
#include "sup/file/file_copy.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSize = uint64_t{1} << 30;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

// A machine whose drive C: holds the source file; the library runs on it
// until the program ends.
class Machine {
 public:
  Machine() {
    root_ = fs::temp_directory_path() / ("kt_file_copy_bench_" + std::to_string(getpid()));
    fs::create_directories(root_ / "C");
    std::ofstream out(root_ / "C" / "source", std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
    for (uint64_t written = 0; written < kSize; written += block.size())
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    library_ = std::make_unique<BenchLibrary>(root_, kFlags);
  }
  bool ready() const { return library_->ready(); }
  std::string Host(const char* name) const { return (root_ / "C" / name).string(); }

 private:
  fs::path root_;
  std::unique_ptr<BenchLibrary> library_;
};

void BM_CopyFileVsCp(benchmark::State& state) {
  static Machine machine;
  if (!machine.ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  const std::string cp = "cp '" + machine.Host("source") + "' '" + machine.Host("by_cp") + "'";
  bool failed = false;
  Paired(
      state, 1, [&](int) { failed |= SvcCopyFile(0, "C:\\source", 0, "C:\\by_library") != 0; },
      [&](int) { failed |= std::system(cp.c_str()) != 0; });
  if (failed) state.SkipWithError("a copy failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize * 2));
}
BENCHMARK(BM_CopyFileVsCp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
