// Parsing display texts into catalog paths and converting them back,
// against splitting and joining the same texts with std::string. Each
// paired run interleaves both over 100 000 generated paths and reports
// "ratio" = library time / alternative time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/paired.h"
#include "dtb/client/path.h"

namespace {

constexpr int kPaths = 100000;

// Built once, on the first call, which comes before the timed runs.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    out.reserve(kPaths);
    for (int i = 0; i < kPaths; ++i) {
      std::string text = "Root\\Host" + std::to_string(i % 97);
      // Three to eight folders, with the separators alternating so that both kinds are parsed. i =
      // 1 gives "Root\Host1\folder31/folder32\folder33/folder34\file1.dat".
      for (int depth = 0; depth < 3 + i % 6; ++depth)
        text += (depth % 2 ? "/" : "\\") + std::string("folder") +
                std::to_string((i * 31 + depth) % 1000);
      text += "\\file" + std::to_string(i) + ".dat";
      out.push_back(text);
    }
    return out;
  }();
  return texts;
}

// Splits at either separator and drops empty parts, so doubled separators count as one. The last
// part has no separator after it and is added after the loop. Join then writes backslashes
// throughout.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) text += '\\';
    text += parts[i];
  }
  return text;
}

void ParseAndConvert(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  // Aligned because the bytes are used through a header struct. Both buffers are reused for each
  // path, so no allocation for them is timed.
  alignas(4) static uint8_t buffer[DTB_PATH_BUFFER_SIZE];
  static char display[DTB_PATH_BUFFER_SIZE];
  auto* path = reinterpret_cast<_tagDTBPATH_HDR*>(buffer);
  Paired(
      state, kPaths,
      [&](int i) {
        EntGetPathFromString(texts[i].c_str(), sizeof(buffer), path);
        EntConvertToDisplayPath(path, 0, sizeof(display), display);
        benchmark::DoNotOptimize(display);
      },
      [&](int i) {
        // The alternative makes new strings for every path, and that cost is part of its time.
        std::string joined = Join(Split(texts[i]));
        benchmark::DoNotOptimize(joined);
      });
}
BENCHMARK(ParseAndConvert)->Unit(benchmark::kMillisecond);

}  // namespace
