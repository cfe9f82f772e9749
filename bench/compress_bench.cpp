// The block coder against zlib at level 1 and LZ4 on the same blocks: text,
// binary records and incompressible bytes, 16 KiB to 1 MiB. Each case times
// all three in one run and reports MB/s of each, the ratios (block coder /
// other; above 1 is faster) and the compressed size as a share of the
// source.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sup/codec/lzrw_compress.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Compresses and decompresses generated blocks with three coders and reports how their speeds and
// sizes compare. MakeData produces the source bytes, and Setup holds them with the output buffers
// and the working memory that the coders use. Compress times the three calls back to back in each
// iteration, while Decompress prepares the compressed blocks once and times only the way back.
// Both add up the time per coder and hand the totals to Report, which turns them into MB/s and
// ratios.
enum Kind { kText, kBinary, kRandom };

// Returns exactly n bytes of the given kind. The seed depends only on kind and n, so Compress and
// Decompress work on the same bytes for the same case; binary data of 16384 bytes uses seed 7919 +
// 16384 = 24303.
Bytes MakeData(int kind, size_t n) {
  std::mt19937 rng(static_cast<uint32_t>(kind * 7919 + n));
  Bytes out;
  // The loops may run past n by less than one word or record. The longest of these is 32 bytes, so
  // 64 spare bytes avoid a reallocation.
  out.reserve(n + 64);
  if (kind == kText) {
    static const char* const kWords[] = {"backup ",    "volume ",   "C:\\Windows\\System32\\",
                                         "file ",      "session ",  "completed ",
                                         "0x0001F3A ", "snapshot ", "\r\n",
                                         "the ",       "of ",       "shadow copy ",
                                         "Sup: ",      "record ",   "index "};
    // Both ends are included, so 0 to 14 covers the 15 words; the upper end must follow the table
    // when words are added or removed.
    std::uniform_int_distribution<size_t> pick(0, 14);
    while (out.size() < n) {
      const char* w = kWords[pick(rng)];
      out.insert(out.end(), w, w + std::strlen(w));
    }
  } else if (kind == kBinary) {
    // Catalog-like records: a counter, small numbers, zero padding, a time.
    std::uniform_int_distribution<uint32_t> small(0, 300);
    uint32_t id = 1000;
    while (out.size() < n) {
      uint8_t record[32] = {};
      // The values are evaluated from left to right, so the time already sees the raised counter:
      // the first record holds id 1000 and time 1700000000 + 1001 * 3 = 1700003003.
      const uint32_t fields[4] = {id++, small(rng), 0x10001, 1700000000u + id * 3};
      std::memcpy(record, fields, sizeof fields);
      record[20] = static_cast<uint8_t>(rng() & 3);
      out.insert(out.end(), record, record + sizeof record);
    }
  } else {
    while (out.size() < n) out.push_back(static_cast<uint8_t>(rng()));
  }
  // Cuts off the part of the last word or record that went past n.
  out.resize(n);
  return out;
}

// The source and the buffers of one case, allocated before any timing. The context points into
// work, so work must not be resized, and a copied Setup would still point at the working memory of
// the first one.
struct Setup {
  Bytes source;
  Bytes work = Bytes(SVC_COMPRESS_WORK_SIZE);
  _tagSYSCOMPRESS context{nullptr, nullptr};
  Bytes lzrwBlock;
  Bytes zlibBlock;
  Bytes lz4Block;

  Setup(int kind, size_t n) : source(MakeData(kind, n)) {
    context.workMemory = work.data();
    // Each output buffer is sized for the worst case of its coder, since random bytes can come out
    // larger than they went in.
    lzrwBlock.resize(n + SVC_COMPRESS_EXPAND_SIZE);
    zlibBlock.resize(compressBound(static_cast<uLong>(n)));
    lz4Block.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
  }
  uint32_t Lzrw() {
    uint32_t length = 0;
    PrvCompressBlock(&context, source.data(), static_cast<uint32_t>(source.size()),
                     lzrwBlock.data(), &length);
    return length;
  }
  uLong Zlib() {
    // zlib reads the buffer's capacity from length and writes the compressed size back, so it is
    // set anew for each call.
    uLongf length = static_cast<uLongf>(zlibBlock.size());
    compress2(zlibBlock.data(), &length, source.data(), static_cast<uLong>(source.size()), 1);
    return length;
  }
  int Lz4() {
    return LZ4_compress_default(reinterpret_cast<const char*>(source.data()),
                                reinterpret_cast<char*>(lz4Block.data()),
                                static_cast<int>(source.size()), static_cast<int>(lz4Block.size()));
  }
};

// Uses 1 MB = 1000000 bytes: 1048576 bytes in 1 ms give about 1048.6 MB/s. Without measured time
// the result is 0 rather than a division by zero.
double MBps(double bytes, Clock::duration time) {
  const double seconds = std::chrono::duration<double>(time).count();
  return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

void Report(benchmark::State& state, size_t n, Clock::duration ours, Clock::duration zlib,
            Clock::duration lz4) {
  // Speed is counted in uncompressed bytes for both directions, so a coder gains nothing in MB/s
  // from a larger or smaller compressed block.
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(n);
  const double oursMBps = MBps(bytes, ours);
  const double zlibMBps = MBps(bytes, zlib);
  const double lz4MBps = MBps(bytes, lz4);
  state.counters["lzrw_MBps"] = oursMBps;
  state.counters["zlib1_MBps"] = zlibMBps;
  state.counters["lz4_MBps"] = lz4MBps;
  state.counters["speed_ratio"] = zlibMBps > 0 ? oursMBps / zlibMBps : 0;
  state.counters["speed_ratio_lz4"] = lz4MBps > 0 ? oursMBps / lz4MBps : 0;
}

void Compress(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  Setup s(kind, n);
  Clock::duration ours{}, zlib{}, lz4{};
  uint32_t lzrwLength = 0;
  uLong zlibLength = 0;
  int lz4Length = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    lzrwLength = s.Lzrw();
    benchmark::DoNotOptimize(s.lzrwBlock.data());
    // One clock reading ends a coder's span and starts the next one's, so the three spans follow
    // each other without a gap.
    const Clock::time_point t1 = Clock::now();
    zlibLength = s.Zlib();
    benchmark::DoNotOptimize(s.zlibBlock.data());
    const Clock::time_point t2 = Clock::now();
    lz4Length = s.Lz4();
    benchmark::DoNotOptimize(s.lz4Block.data());
    ours += t1 - t0;
    zlib += t2 - t1;
    lz4 += Clock::now() - t2;
  }
  Report(state, n, ours, zlib, lz4);
  // The size from the last iteration as a share of the source: 8192 bytes from 16384 give 0.5, and
  // a value above 1 means the block grew.
  state.counters["lzrw_size"] = static_cast<double>(lzrwLength) / static_cast<double>(n);
  state.counters["zlib1_size"] = static_cast<double>(zlibLength) / static_cast<double>(n);
  state.counters["lz4_size"] = static_cast<double>(lz4Length) / static_cast<double>(n);
}

// Times the way back from blocks that are compressed once before the loop. The three decoders
// write into the same output buffer, one after the other.
void Decompress(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  Setup s(kind, n);
  const uint32_t lzrwLength = s.Lzrw();
  const uLong zlibLength = s.Zlib();
  const int lz4Length = s.Lz4();
  Bytes out(n);
  Clock::duration ours{}, zlib{}, lz4{};
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    // The length is passed by address, so it is set to the full block size again before each call.
    uint32_t length = static_cast<uint32_t>(n);
    PrvDecompressBlock(&s.context, s.lzrwBlock.data(), lzrwLength, out.data(), &length);
    benchmark::DoNotOptimize(out.data());
    const Clock::time_point t1 = Clock::now();
    uLongf zlength = static_cast<uLongf>(n);
    uncompress(out.data(), &zlength, s.zlibBlock.data(), zlibLength);
    benchmark::DoNotOptimize(out.data());
    const Clock::time_point t2 = Clock::now();
    LZ4_decompress_safe(reinterpret_cast<const char*>(s.lz4Block.data()),
                        reinterpret_cast<char*>(out.data()), lz4Length, static_cast<int>(n));
    benchmark::DoNotOptimize(out.data());
    ours += t1 - t0;
    zlib += t2 - t1;
    lz4 += Clock::now() - t2;
  }
  Report(state, n, ours, zlib, lz4);
}

// Registers 3 kinds times 4 sizes, 12 cases for each benchmark. The order in Args matters: the
// benchmarks read the kind from range(0) and the size from range(1).
void Arguments(benchmark::internal::Benchmark* b) {
  for (int kind : {kText, kBinary, kRandom})
    for (int64_t size : {16 << 10, 64 << 10, 256 << 10, 1 << 20}) b->Args({kind, size});
  b->ArgNames({"kind(0=text,1=binary,2=random)", "bytes"});
}

}  // namespace

BENCHMARK(Compress)->Apply(Arguments);
BENCHMARK(Decompress)->Apply(Arguments);
