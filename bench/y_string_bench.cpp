// TQ::YString against the plain alternatives on the same 1 MB mixed-script
// text (Latin, Greek, CJK, four-byte characters): character indexing
// against a hand-written UTF-8 walk over std::string and against
// std::u32string, counting characters, and a few everyday operations
// against their std::string forms. Each paired run interleaves both in
// batches and reports "ratio" = YString time / alternative time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "sup++/text/y_string.h"

namespace {

// Times YString operations against hand-written standard C++ equivalents. Text builds the shared
// input on its first call and hands out the same string afterwards. Each BM function constructs
// its operands outside the lambdas unless construction is part of the measured work, then gives
// Paired a batch count and two lambdas, YString first. LeadSize, WalkToCharacter and
// CountCharacters are the manual UTF-8 side, and Spread picks the positions for the two indexing
// benchmarks.
const std::string& Text() {
  static const std::string text = [] {
    const char piece[] =
        "path\\to\\file.txt caf\xC3\xA9 \xCE\xB1\xCE\xB2\xCE\xB3 \xE4\xB8\x80\xE4\xB8\x81 "
        "\xF0\x9F\x98\x80 end;";
    // One piece is 46 bytes and 35 characters, so the loop stops after 22796 pieces at 1048616
    // bytes, just past 1 MiB and on a piece boundary.
    std::string t;
    while (t.size() < (1u << 20)) t += piece;
    return t;
  }();
  return text;
}

// The cast matters where char is signed: 0xC3 would be negative and fall into the one-byte case. A
// continuation byte also yields 1, so a walk still advances.
size_t LeadSize(char c) {
  unsigned char lead = static_cast<unsigned char>(c);
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The byte offset of character number index, by lead bytes.
size_t WalkToCharacter(const std::string& text, size_t index) {
  size_t at = 0;
  // An index past the end stops at the end of the text. For "caf\xC3\xA9 " and index 4 the steps
  // are 1, 1, 1 and 2, giving offset 5.
  for (; index && at < text.size(); --index) at += LeadSize(text[at]);
  return at;
}

size_t CountCharacters(const std::string& text) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so counting the others counts characters: C3 A9
  // adds one.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Sixteen indices spread over the text.
std::vector<uint32_t> Spread(uint32_t length) {
  std::vector<uint32_t> at;
  // The product is taken in 64 bits because length times 15 can exceed 32. For 797860 characters
  // the last index is 747993, so a nonempty text is not indexed at its end.
  for (uint32_t k = 0; k < 16; ++k) at.push_back(uint32_t(uint64_t(length) * k / 16));
  return at;
}

void BM_AtOverManualWalk(benchmark::State& state) {
  const TQ::YString text(Text().c_str());
  const std::string plain = Text();
  // The sixteen entries match the batch count given to Paired; the lambdas index at with i
  // unchecked.
  const std::vector<uint32_t> at = Spread(text.GetLength());
  Paired(
      state, 16, [&](int i) { benchmark::DoNotOptimize(text.At(at[i])); },
      [&](int i) { benchmark::DoNotOptimize(plain.data() + WalkToCharacter(plain, at[i])); });
}

void BM_AtOverU32String(benchmark::State& state) {
  const TQ::YString text(Text().c_str());
  std::u32string wide;
  for (size_t at = 0; at < text.size(); at += LeadSize(text.c_str()[at])) {
    // Only the lead byte is stored, not the decoded character. That is enough here, since the
    // benchmark takes the address of an element and needs just one element per character.
    wide.push_back(char32_t(static_cast<unsigned char>(text.c_str()[at])));
  }
  const std::vector<uint32_t> at = Spread(text.GetLength());
  Paired(
      state, 16, [&](int i) { benchmark::DoNotOptimize(text.At(at[i])); },
      [&](int i) { benchmark::DoNotOptimize(&wide[at[i]]); });
}

// The first count of a fresh text; later calls read the cache.
void BM_GetLengthOverManualCount(benchmark::State& state) {
  const std::string plain = Text();
  TQ::YString text(plain.c_str());
  Paired(
      state, 4,
      [&](int) {
        // Without the reset, the runs after the first would time a cached value against a full
        // count.
        text.ResetCache();
        benchmark::DoNotOptimize(text.GetLength());
      },
      [&](int) { benchmark::DoNotOptimize(CountCharacters(plain)); });
}

void BM_FindOverStdFind(benchmark::State& state) {
  const TQ::YString text(Text().c_str());
  const std::string plain = Text();
  // The phrase does not occur in the text, so both searches have to run through all of it.
  Paired(
      state, 8, [&](int) { benchmark::DoNotOptimize(text.Find("not there")); },
      [&](int) { benchmark::DoNotOptimize(plain.find("not there")); });
}

void BM_ReplaceAllOverStdReplace(benchmark::State& state) {
  const std::string plain = Text();
  Paired(
      state, 4,
      [&](int) {
        // The construction is timed on purpose, to match the copy on the other side; each run
        // needs a text that still has its backslashes.
        TQ::YString text(plain.c_str());
        benchmark::DoNotOptimize(text.Replace("\\", "/"));
      },
      [&](int) {
        std::string copy = plain;
        for (size_t at = copy.find('\\'); at != std::string::npos; at = copy.find('\\', at + 1)) {
          copy.replace(at, 1, "/");
        }
        benchmark::DoNotOptimize(copy.data());
      });
}

void BM_TokenizeOverStdSplit(benchmark::State& state) {
  // 64 KiB is 1424 whole pieces and a 32-byte tail without a semicolon, so the split gives 1425
  // tokens, the last from the check after the loop.
  const std::string plain = Text().substr(0, 64 * 1024);
  const TQ::YString text(plain.c_str());
  Paired(
      state, 4, [&](int) { benchmark::DoNotOptimize(text.Tokenize(';')); },
      [&](int) {
        std::vector<std::string> tokens;
        size_t from = 0;
        for (size_t at; (at = plain.find(';', from)) != std::string::npos; from = at + 1) {
          if (at > from) tokens.push_back(plain.substr(from, at - from));
        }
        if (from < plain.size()) tokens.push_back(plain.substr(from));
        benchmark::DoNotOptimize(tokens.data());
      });
}

void BM_AppendOverStdAppend(benchmark::State& state) {
  const char piece[] = "caf\xC3\xA9 \xE4\xB8\x80 ";
  Paired(
      state, 16,
      [&](int) {
        TQ::YString text;
        // A piece is 10 bytes and 7 characters, so both sides end with 10000 bytes and count 7000
        // characters.
        for (int i = 0; i < 1000; ++i) text += piece;
        benchmark::DoNotOptimize(text.GetLength());
      },
      [&](int) {
        std::string text;
        for (int i = 0; i < 1000; ++i) text += piece;
        benchmark::DoNotOptimize(CountCharacters(text));
      });
}

BENCHMARK(BM_AtOverManualWalk);
BENCHMARK(BM_AtOverU32String);
BENCHMARK(BM_GetLengthOverManualCount);
BENCHMARK(BM_FindOverStdFind);
BENCHMARK(BM_ReplaceAllOverStdReplace);
BENCHMARK(BM_TokenizeOverStdSplit);
BENCHMARK(BM_AppendOverStdAppend);

}  // namespace
