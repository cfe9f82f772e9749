// The UTF-8 hot paths against their usual alternatives on the same inputs:
// Utf8len against strlen, Utf8icmp against strcasecmp, Utf8ToUtf16 against
// utfcpp's utf8to16. Each paired run interleaves both in batches and reports
// "ratio" = library time / alternative time. Argument 0: ASCII text,
// argument 1: mixed Latin, CJK and four-byte characters.
#include <benchmark/benchmark.h>
#include <strings.h>
#include <utf8.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "paired_run.h"
#include "sup/text/string_families.h"
#include "sup/text/unicode.h"

namespace {

std::string MakeText(int kind, bool upper) {
  const char* piece = kind == 0
                          ? (upper ? "THE QUICK BROWN FOX JUMPS " : "the quick brown fox jumps ")
                          : (upper ? "Stra\xC3\x9F"
                                     "E \xE4\xB8\x80\xE4\xB8\x81 \xF0\x9F\x98\x80 CAF\xC3\xA9 "
                                   : "stra\xC3\x9F"
                                     "e \xE4\xB8\x80\xE4\xB8\x81 \xF0\x9F\x98\x80 caf\xC3\xA9 ");
  std::string text;
  while (text.size() < 1024) text += piece;
  return text;
}

void BM_Utf8lenOverStrlen(benchmark::State& state) {
  const std::string text = MakeText(int(state.range(0)), false);
  Paired(
      state, [&] { benchmark::DoNotOptimize(Utf8len(text.c_str())); },
      [&] { benchmark::DoNotOptimize(std::strlen(text.c_str())); });
}

void BM_Utf8icmpOverStrcasecmp(benchmark::State& state) {
  const std::string lower = MakeText(int(state.range(0)), false);
  const std::string upper = MakeText(int(state.range(0)), true);
  Paired(
      state, [&] { benchmark::DoNotOptimize(Utf8icmp(lower.c_str(), upper.c_str())); },
      [&] { benchmark::DoNotOptimize(strcasecmp(lower.c_str(), upper.c_str())); });
}

void BM_Utf8ToUtf16OverUtfcpp(benchmark::State& state) {
  const std::string text = MakeText(int(state.range(0)), false);
  const uint32_t units = (Utf8len(text.c_str()) * 4 + 4) / 2;
  std::vector<char16_t> out(units);
  Paired(
      state, [&] { benchmark::DoNotOptimize(Utf8ToUtf16(out.data(), text.c_str(), units)); },
      [&] {
        char16_t* end = utf8::utf8to16(text.begin(), text.end(), out.data());
        *end = 0;
        benchmark::DoNotOptimize(end);
      });
}

BENCHMARK(BM_Utf8lenOverStrlen)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8icmpOverStrcasecmp)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8ToUtf16OverUtfcpp)->Arg(0)->Arg(1);

}  // namespace
