// The MD5 and SHA-1 handles against libcrypto's one-shot MD5() and SHA1()
// on the same 1 MiB: MB/s of each and their ratio (handle / one-shot; near
// 1 means the handle layer costs nothing).
#define OPENSSL_SUPPRESS_DEPRECATED  // the one-shot calls are the comparison
#include <benchmark/benchmark.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <chrono>
#include <random>
#include <vector>

#include "sup/codec/digest.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures what a digest costs through the library's handles compared with a single libcrypto call
// on the same data. Run does the work for either algorithm; a Kind tells it which functions to
// call. It allocates one handle, then in each iteration times reset, update and finalize on it,
// followed by the one-shot call. The input is made once from a fixed seed and shared by the runs,
// so both algorithms hash the same bytes.
const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(1 << 20);
    std::mt19937 rng(5);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

// Sets up the library parts the handles need, the memory list before the handle tables. Run keeps
// it as a local static, so this happens once however many benchmarks are run.
struct Library {
  Library() {
    PrvInitMemoryList();
    PrvInitHandleTables();
  }
};

// The five handle functions and the one-shot function of one algorithm. Both sides must belong to
// the same algorithm, or the ratio compares different work.
struct Kind {
  uint32_t (*allocate)(uint64_t*);
  uint32_t (*release)(uint64_t);
  uint32_t (*reset)(uint64_t);
  uint32_t (*update)(uint64_t, const void*, uint32_t);
  uint32_t (*finalize)(uint64_t, char*);
  unsigned char* (*oneShot)(const unsigned char*, size_t, unsigned char*);
};

void Run(benchmark::State& state, Kind kind) {
  static Library library;
  const std::vector<uint8_t>& data = Data();
  uint64_t handle = 0;
  kind.allocate(&handle);
  char text[64];
  // Larger than either one-shot result needs: MD5 writes 16 bytes and SHA1 writes 20.
  unsigned char digest[64];
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    // The handle is reused, so each iteration starts a fresh digest with a reset. Allocation and
    // release stay outside the timing.
    kind.reset(handle);
    kind.update(handle, data.data(), static_cast<uint32_t>(data.size()));
    kind.finalize(handle, text);
    benchmark::DoNotOptimize(text);
    const Clock::time_point t1 = Clock::now();
    kind.oneShot(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
    ours += t1 - t0;
    theirs += Clock::now() - t1;
  }
  kind.release(handle);
  // Total bytes hashed by each side; both process the whole buffer once per iteration, so one
  // figure serves both speeds.
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
  const double oursMBps = bytes / std::chrono::duration<double>(ours).count() / 1e6;
  const double theirsMBps = bytes / std::chrono::duration<double>(theirs).count() / 1e6;
  state.counters["handle_MBps"] = oursMBps;
  state.counters["openssl_MBps"] = theirsMBps;
  state.counters["ratio"] = theirsMBps > 0 ? oursMBps / theirsMBps : 0;
}

}  // namespace

// The initializers follow the field order of Kind: allocate, release, reset, update, finalize,
// one-shot.
BENCHMARK_CAPTURE(Run, md5_1MiB,
                  Kind{SvcMd5Allocate, SvcMd5Release, SvcMd5Reset, SvcMd5Update, SvcMd5Finalize,
                       MD5});
BENCHMARK_CAPTURE(Run, sha1_1MiB,
                  Kind{SvcSha1Allocate, SvcSha1Release, SvcSha1Reset, SvcSha1Update,
                       SvcSha1Finalize, SHA1});
