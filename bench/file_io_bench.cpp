// Raw file access of the Windows extensions against the host calls they
// stand on: 1 MiB reads and writes through SvcExtReadFile/SvcExtWriteFile
// against pread/pwrite, and opens and closes through SvcExtOpenFile against
// open/close. The "ratio" counter is library time / host time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "platform/machine.h"
#include "sup/winext/win_ext_file.h"

namespace {

// Each benchmark hands Paired a call count and two lambdas, the library's call and its host
// equivalent. Both reach the same file, one as C:\data.bin and the other by its host path under
// the machine's C folder. Reads and writes keep one handle and one descriptor open throughout, so
// only the transfers are compared.
const uint32_t kChunk = 1 << 20;
const uint32_t kChunks = 16;

// A machine whose C: holds a 16 MiB file, made once for the program.
struct Machine {
  // The order matters: KT_MACHINE has to name the new folder before ReloadMachine runs, or C:
  // would not lead to it. mkdtemp fills in the X's in place, so pattern must be a writable array.
  Machine() {
    char pattern[] = "/tmp/kt_file_bench_XXXXXX";
    root = mkdtemp(pattern);
    std::filesystem::create_directories(root + "/C");
    setenv("KT_MACHINE", root.c_str(), 1);
    platform::ReloadMachine();
    host = root + "/C/data.bin";
    std::vector<char> chunk(kChunk, 'x');
    std::ofstream out(host, std::ios::binary);
    // 16 writes of 1 MiB. The stream closes when the constructor returns, so the data is flushed
    // before a benchmark opens the file.
    for (uint32_t i = 0; i < kChunks; ++i) out.write(chunk.data(), chunk.size());
  }
  ~Machine() { std::filesystem::remove_all(root); }
  std::string root, host;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_ReadMiB(benchmark::State& state) {
  Machine& m = TheMachine();
  HANDLE file = nullptr;
  SvcExtOpenFile("C:\\data.bin", 0x00D, &file);
  int fd = open(m.host.c_str(), O_RDONLY);
  std::vector<char> buffer(kChunk);
  Paired(
      state, kChunks,
      [&](int i) {
        // Widened before multiplying; i = 3 gives byte 3145728. Offset and length are passed by
        // address, so they are set afresh for each call.
        uint64_t offset = uint64_t(i) * kChunk;
        uint32_t length = kChunk;
        SvcExtReadFile(file, &offset, &length, buffer.data());
        benchmark::DoNotOptimize(length);
      },
      [&](int i) {
        ssize_t n = pread(fd, buffer.data(), kChunk, off_t(i) * kChunk);
        benchmark::DoNotOptimize(n);
      });
  // Doubled because both sides move the data: 2 x 16 MiB, or 32 MiB, per iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * kChunks * kChunk * 2);
  close(fd);
  SvcExtCloseFile(file);
}
BENCHMARK(BM_ReadMiB);

void BM_WriteMiB(benchmark::State& state) {
  Machine& m = TheMachine();
  HANDLE file = nullptr;
  SvcExtOpenFile("C:\\data.bin", 0x00E, &file);
  // Opened without O_TRUNC, so the file keeps its 16 MiB and the writes overwrite it in place.
  int fd = open(m.host.c_str(), O_WRONLY);
  std::vector<char> buffer(kChunk, 'y');
  Paired(
      state, kChunks,
      [&](int i) {
        uint64_t offset = uint64_t(i) * kChunk;
        uint32_t length = kChunk;
        SvcExtWriteFile(file, &offset, &length, buffer.data());
        benchmark::DoNotOptimize(length);
      },
      [&](int i) {
        ssize_t n = pwrite(fd, buffer.data(), kChunk, off_t(i) * kChunk);
        benchmark::DoNotOptimize(n);
      });
  state.SetBytesProcessed(int64_t(state.iterations()) * kChunks * kChunk * 2);
  close(fd);
  SvcExtCloseFile(file);
}
BENCHMARK(BM_WriteMiB);

void BM_OpenClose(benchmark::State& state) {
  Machine& m = TheMachine();
  Paired(
      state, 10000,
      [&](int) {
        HANDLE file = nullptr;
        SvcExtOpenFile("C:\\data.bin", 0x00D, &file);
        // Closed within the same call, so handles do not pile up over 10,000 opens.
        SvcExtCloseFile(file);
      },
      [&](int) {
        int fd = open(m.host.c_str(), O_RDONLY | O_CLOEXEC);
        close(fd);
      });
}
BENCHMARK(BM_OpenClose)->Iterations(3);

}  // namespace
