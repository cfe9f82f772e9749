// The packet checksum (a vector bit count chosen by CPUID) against the
// processor's own POPCNT instruction over 64-bit words, on a 48-byte header
// and on data blocks of 16 KiB and 1 MiB; and address parsing against
// inet_pton with strtoul. Each paired run interleaves both in batches and
// reports "ratio" = library time / alternative time (below 1 is faster).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "paired_run.h"
#include "sup/codec/crc.h"
#include "sup/net/address_text.h"

namespace {

__attribute__((target("popcnt"))) uint32_t HardwarePopcount(const uint8_t* p, size_t n) {
  uint64_t bits = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, p + i, 8);
    bits += static_cast<uint64_t>(__builtin_popcountll(word));
  }
  for (; i < n; ++i) bits += static_cast<uint64_t>(__builtin_popcount(p[i]));
  return static_cast<uint32_t>(bits);
}

void BM_CrcOverPopcnt(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(n + 1);
  std::mt19937 random(5);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  const uint8_t* p = data.data() + 1;  // packets are not aligned in their buffers
  Paired(
      state, [&] { benchmark::DoNotOptimize(SvcCrc(p, static_cast<uint32_t>(n))); },
      [&] { benchmark::DoNotOptimize(HardwarePopcount(p, n)); });
  state.SetBytesProcessed(state.iterations() * kPairedBatch * static_cast<int64_t>(n));
  state.SetLabel(PrvGetCrcKernel() == CRC_KERNEL_SSSE3  ? "ssse3"
                 : PrvGetCrcKernel() == CRC_KERNEL_SSE2 ? "sse2"
                                                        : "none");
}

void BM_AddressParseOverInetPton(benchmark::State& state) {
  const char* text = "192.168.10.20:7000";
  Paired(
      state,
      [&] {
        _tagSYSADR address;
        benchmark::DoNotOptimize(SvcGetAddressFromString(text, &address));
        benchmark::DoNotOptimize(address);
      },
      [&] {
        char host[64];
        const char* colon = strchr(text, ':');
        memcpy(host, text, colon - text);
        host[colon - text] = 0;
        in_addr address;
        benchmark::DoNotOptimize(inet_pton(AF_INET, host, &address));
        benchmark::DoNotOptimize(strtoul(colon + 1, nullptr, 10));
        benchmark::DoNotOptimize(address);
      });
}

}  // namespace

BENCHMARK(BM_CrcOverPopcnt)->Arg(48)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_AddressParseOverInetPton);
