// The volume part of Windows paths and the rest after it, against a plain
// std::string_view prefix split of the same paths (no copies, no snapshot
// lookup, ASCII case only). One million mixed paths, drive letters, volume
// GUID paths, long-path prefixes and device paths, are walked by 1 and 8
// threads; each thread times a batch of the library's calls, then the same
// batch split as views, and "ratio" = library time / view time.
#include <benchmark/benchmark.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_library.h"
#include "sup++/win/win_util.h"

namespace {

constexpr size_t kPaths = 1000000;
constexpr size_t kBatch = 256;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

// The library runs (so that the snapshot registry is consulted) on a
// machine root of its own for the length of the program.
class Paths {
 public:
  Paths() {
    root_ = std::filesystem::temp_directory_path() /
            ("kt_win_util_path_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "C");
    library_ = std::make_unique<BenchLibrary>(root_, kFlags);
    const char* heads[] = {"C:", "d:", "\\\\?\\Volume{6e1f2a3b-0000-0000-0000-100000000000}",
                           "\\\\?\\E:", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume12"};
    paths_.reserve(kPaths);
    for (size_t i = 0; i < kPaths; ++i) {
      std::string path = heads[i % 5];
      for (size_t depth = 0; depth < 1 + i % 6; ++depth)
        path += "\\folder" + std::to_string((i >> depth) % 97);
      if (i % 3) path += "\\file" + std::to_string(i % 1009) + ".dat";
      paths_.emplace_back(path.c_str());
    }
  }
  bool ready() const { return library_->ready(); }
  const std::vector<TQ::YString>& paths() const { return paths_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<BenchLibrary> library_;
  std::vector<TQ::YString> paths_;
};

const Paths& ThePaths() {
  static Paths paths;
  return paths;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The same prefix rules on a view.
std::string_view ViewVolume(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  if (StartsNoCase(path, "\\\\?\\Volume")) return path.substr(0, path.find('}') + 1);
  if (path.size() > 5 && StartsNoCase(path, "\\\\?\\") && path[5] == ':') return path.substr(0, 6);
  constexpr std::string_view device = "\\\\?\\GlobalRoot\\Device\\HarddiskVolume";
  if (StartsNoCase(path, device)) return path.substr(0, path.find('\\', device.size()));
  return {};
}

std::string_view ViewRest(std::string_view path) {
  const size_t volume = ViewVolume(path).size();
  return volume < path.size() ? path.substr(volume + 1) : std::string_view();
}

template <typename Library, typename View>
void PairedOverPaths(benchmark::State& state, Library library, View view) {
  const Paths& all = ThePaths();
  if (!all.ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  const std::vector<TQ::YString>& paths = all.paths();
  // Each thread starts at its own place in the list.
  size_t at = (kPaths / size_t(state.threads())) * size_t(state.thread_index());
  for (auto _ : state) {
    if (at + kBatch > kPaths) at = 0;
    const auto t0 = Clock::now();
    for (size_t i = at; i < at + kBatch; ++i) benchmark::DoNotOptimize(library(paths[i]));
    const auto t1 = Clock::now();
    for (size_t i = at; i < at + kBatch; ++i)
      benchmark::DoNotOptimize(view(std::string_view(paths[i].c_str(), paths[i].size())));
    const auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
    at += kBatch;
  }
  const double ratio = theirs.count() ? double(ours.count()) / double(theirs.count()) : 0;
  state.counters["ratio"] = benchmark::Counter(ratio, benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBatch));
}

void BM_GetVolumeFromPathOverViewSplit(benchmark::State& state) {
  PairedOverPaths(
      state, [](const TQ::YString& path) { return TQ::YWinUtil::GetVolumeFromPath(path); },
      ViewVolume);
}

void BM_RemoveVolumeFromPathOverViewSplit(benchmark::State& state) {
  PairedOverPaths(
      state, [](const TQ::YString& path) { return TQ::YWinUtil::RemoveVolumeFromPath(path); },
      ViewRest);
}

}  // namespace

BENCHMARK(BM_GetVolumeFromPathOverViewSplit)->Threads(1)->Threads(8);
BENCHMARK(BM_RemoveVolumeFromPathOverViewSplit)->Threads(1)->Threads(8);
