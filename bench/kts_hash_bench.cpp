// The dual hash against libcrypto's EVP MD5 then EVP SHA-1 run one after
// the other on the same 256 MiB, fed in 4 MiB blocks as the data road
// does. Reports MB/s of each, the ratio (dual hash / sequential; above 1
// is faster) and the slower digest alone, which the dual hash should
// approach.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "sup++/codec/y_kts_hash.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/thread/thread.h"
#include "sup/thread/work_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

const size_t kTotal = size_t(256) << 20;
const size_t kBlock = size_t(4) << 20;

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kTotal);
    std::mt19937_64 rng(36);
    for (size_t i = 0; i + 8 <= d.size(); i += 8) {
      const uint64_t v = rng();
      std::copy(reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 8,
                d.data() + i);
    }
    return d;
  }();
  return data;
}

struct Library {
  Library() {
    PrvInitMemoryList();
    PrvInitHandleTables();
    PrvInitThreads();
    PrvInitWorkPool();
  }
};

// One EVP digest over the buffer in the same blocks.
void Evp(const EVP_MD* md, const std::vector<uint8_t>& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  for (size_t at = 0; at < data.size(); at += kBlock)
    EVP_DigestUpdate(ctx, data.data() + at, std::min(kBlock, data.size() - at));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  benchmark::DoNotOptimize(digest);
  EVP_MD_CTX_free(ctx);
}

double MBps(double bytes, Clock::duration time) {
  const double seconds = std::chrono::duration<double>(time).count();
  return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

void DualHash(benchmark::State& state) {
  static Library library;
  const std::vector<uint8_t>& data = Data();
  Clock::duration ours{}, md5{}, sha1{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    {
      TQ::YKtsHash hash;
      for (size_t at = 0; at < data.size(); at += kBlock) {
        hash.UpdateNonblocking(data.data() + at,
                               static_cast<uint32_t>(std::min(kBlock, data.size() - at)));
        hash.BlockTillDone();
      }
      TQ::YString text = hash.Finalize();
      benchmark::DoNotOptimize(text.data());
    }
    const Clock::time_point t1 = Clock::now();
    Evp(EVP_md5(), data);
    const Clock::time_point t2 = Clock::now();
    Evp(EVP_sha1(), data);
    ours += t1 - t0;
    md5 += t2 - t1;
    sha1 += Clock::now() - t2;
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
  const double oursMBps = MBps(bytes, ours);
  const double sequentialMBps = MBps(bytes, md5 + sha1);
  state.counters["kts_MBps"] = oursMBps;
  state.counters["evp_seq_MBps"] = sequentialMBps;
  state.counters["ratio"] = sequentialMBps > 0 ? oursMBps / sequentialMBps : 0;
  state.counters["slower_alone_MBps"] = MBps(bytes, std::max(md5, sha1));
}

}  // namespace

BENCHMARK(DualHash)->Unit(benchmark::kMillisecond)->Iterations(3);
