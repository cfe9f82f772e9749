// The library's formatter against the C library's snprintf on the same
// trace lines. Each case times both in one run and reports the time per
// call of each and their ratio (Txtsnprintf / snprintf; below 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "sup/text/formatter.h"

namespace {

// A case is a pair of functions without arguments that format the same line into the shared
// buffer, one with each formatter. Run calls each of them 256 times per iteration and turns the
// summed times into nanoseconds per call. Where the two formatters read a format differently, the
// snprintf twin is spelled differently to produce matching text.
constexpr int kBatch = 256;
char buffer[512];

// The pointers themselves are volatile, so they are loaded on each call and the compiler cannot
// format the line in advance.
const char* volatile fileName = "sup/net/io_buffer.cpp";
const char* volatile description = "Sup: Dup String";
volatile uint32_t number = 16432;
void* volatile pointer = reinterpret_cast<void*>(0x7ffd12345678);

struct Pair {
  void (*txt)();
  void (*libc)();
};

void Run(benchmark::State& state, Pair pair) {
  using Clock = std::chrono::steady_clock;
  Clock::duration txt{}, libc{};
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    // The clock is read once per batch, which spreads its cost over 256 calls.
    for (int i = 0; i < kBatch; ++i) {
      pair.txt();
      benchmark::DoNotOptimize(buffer);
    }
    Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      pair.libc();
      benchmark::DoNotOptimize(buffer);
    }
    txt += t1 - t0;
    libc += Clock::now() - t1;
  }
  // Calls per side: 1,000 iterations make 256,000.
  double calls = static_cast<double>(state.iterations()) * kBatch;
  double txtNs = std::chrono::duration<double, std::nano>(txt).count() / calls;
  double libcNs = std::chrono::duration<double, std::nano>(libc).count() / calls;
  state.counters["Txtsnprintf_ns"] = txtNs;
  state.counters["snprintf_ns"] = libcNs;
  state.counters["ratio"] = libcNs > 0 ? txtNs / libcNs : 0;
}

void TxtBuffer() {
  Txtsnprintf(buffer, sizeof buffer, "Buff: %p Allocated of size %lu in %s, line %lu", pointer,
              number, fileName, 120u);
}
void LibcBuffer() {
  // The twin pads the pointer to 16 digits without a prefix, 00007ffd12345678, and uses %u because
  // the values are 32-bit.
  snprintf(buffer, sizeof buffer, "Buff: %016" PRIxPTR " Allocated of size %u in %s, line %u",
           reinterpret_cast<uintptr_t>(pointer), number, fileName, 120u);
}

void TxtHandle() {
  Txtsnprintf(buffer, sizeof buffer,
              "Sup: The handle '%s' (Type %8.8lx) was not released (referenced %d times)",
              description, number, 3u);
}
void LibcHandle() {
  // 16432 is 4030 in hex, printed as 00004030.
  snprintf(buffer, sizeof buffer,
           "Sup: The handle '%s' (Type %8.8x) was not released (referenced %u times)", description,
           number, 3u);
}

void TxtHex() {
  Txtsnprintf(buffer, sizeof buffer, "%x %X %wx", number, number, static_cast<uint64_t>(number));
}
void LibcHex() {
  // Explicit widths stand in for the library's bare %x and %wx: 00004030, and 0000000000004030 for
  // the 64-bit value.
  snprintf(buffer, sizeof buffer, "%08x %08X %016" PRIx64, number, number,
           static_cast<uint64_t>(number));
}

// Through a volatile pointer, so that the compiler cannot turn snprintf of a
// constant into a copy.
const char* volatile literal = "Con: Connection manager is now stopped";
// The text itself is the format and no arguments follow, so it must not contain a percent sign.
void TxtLiteral() { Txtsnprintf(buffer, sizeof buffer, literal); }
void LibcLiteral() { snprintf(buffer, sizeof buffer, literal); }

void TxtPadded() { Txtsnprintf(buffer, sizeof buffer, "%-20s|%8u|%5i", description, number, -42); }
// The minus sign is written apart from the number to put it before the padding: "-  42", where
// snprintf's own %5d would give "  -42".
void LibcPadded() { snprintf(buffer, sizeof buffer, "%-20s|%8u|-%4d", description, number, 42); }

void TxtFloat() { Txtsnprintf(buffer, sizeof buffer, "%.2wf MB/s", number / 3.0); }
// 16432 / 3 prints as 5477.33 MB/s.
void LibcFloat() { snprintf(buffer, sizeof buffer, "%.2f MB/s", number / 3.0); }

}  // namespace

BENCHMARK_CAPTURE(Run, io_buffer_line, Pair{TxtBuffer, LibcBuffer});
BENCHMARK_CAPTURE(Run, handle_leak_line, Pair{TxtHandle, LibcHandle});
BENCHMARK_CAPTURE(Run, hex, Pair{TxtHex, LibcHex});
BENCHMARK_CAPTURE(Run, literal, Pair{TxtLiteral, LibcLiteral});
BENCHMARK_CAPTURE(Run, padded_columns, Pair{TxtPadded, LibcPadded});
BENCHMARK_CAPTURE(Run, float, Pair{TxtFloat, LibcFloat});
