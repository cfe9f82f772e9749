// The path filter's include decision (GetPathSelection of an absolute
// path) for 100,000 generated paths against 1,000 rules (half include,
// half exclude, over 200 folders), against what a plain program does for
// the same question: a linear scan of the same rules with fnmatch(3) on
// the folder prefix and the name. "ratio" = filter time / scan time. The
// path form builds the volume of every path; the component form shows the
// filter's own walk and matching.
#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <strings.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_library.h"
#include "bench/paired.h"
#include "sup++/filter/y_path_filter.h"
#include "sup++/test/support/system_partition.h"
#include "sup++/util/path_util.h"

namespace {

constexpr size_t kFolders = 200;
constexpr size_t kRules = 1000;
constexpr size_t kPaths = 100000;
constexpr int kBatch = 1000;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

struct Rule {
  std::string folder;  // "C:\Data\dN\"
  std::string spec;
  bool recursive;
  bool exclude;
};

std::string Folder(size_t n) { return "C:\\Data\\d" + std::to_string(n) + "\\"; }

// First an exclude that matches wins; else any include that matches.
bool ScanSelects(const std::vector<Rule>& rules, const std::string& path) {
  const size_t slash = path.rfind('\\');
  const std::string name = path.substr(slash + 1);
  bool included = false;
  for (const Rule& r : rules) {
    if (strncasecmp(path.c_str(), r.folder.c_str(), r.folder.size()) != 0) continue;
    if (!r.recursive && slash + 1 != r.folder.size()) continue;
    if (fnmatch(r.spec.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    if (r.exclude) return false;
    included = true;
  }
  return included;
}

class Setup {
 public:
  Setup() {
    root_ = std::filesystem::temp_directory_path() /
            ("kt_path_filter_bench_" + std::to_string(getpid()));
    for (size_t f = 0; f < kFolders; ++f)
      std::filesystem::create_directories(root_ / "C" / "Data" / ("d" + std::to_string(f)));
    std::ofstream(root_ / "machine.ini") << "[drives]\nC=C\n";
    library_ = std::make_unique<BenchLibrary>(root_, kFlags);
    if (!library_->ready()) return;
    try {
      if (!SetSystemPartition('C')) return;
    } catch (...) {
      return;
    }
    for (size_t i = 0; i < kRules; ++i) {
      const bool exclude = i % 2 == 1;
      Rule r{Folder(i % kFolders), (exclude ? "*.x" : "*.e") + std::to_string(i / kFolders),
             i % 4 < 2, exclude};
      rules_.push_back(r);
    }
    for (size_t j = 0; j < kPaths; ++j) {
      const std::string ext = (j % 3 == 0 ? ".x" : ".e") + std::to_string(j % 5);
      const std::string below = j % 2 == 0 ? "" : "sub\\";
      paths_.push_back(Folder(j % kFolders) + below + "f" + std::to_string(j) + ext);
    }
    try {
      filter_ = std::make_unique<TQ::YPathFilter>();
      for (const Rule& r : rules_)
        filter_->Add(std::make_shared<TQ::YFileDescriptor>(r.folder.c_str(), r.spec.c_str(),
                                                           r.recursive, false),
                     r.exclude, TQ::YNullable<bool>());
      // The query form without the volume lookup of each path.
      const TQ::YString volume = TQ::YUtil::RemovePathSep(TQ::YVolume("C:\\").GetGuidPath(), "\\");
      for (const TQ::YString& path : paths_) {
        components_.push_back(TQ::YUtil::SplitAbsolutePath(path));
        components_.back().front() = volume;
      }
      ready_ = true;
    } catch (...) {
      filter_.reset();
    }
  }
  ~Setup() { filter_.reset(); }

  bool ready() const { return ready_; }
  const TQ::YPathFilter& filter() const { return *filter_; }
  const std::vector<Rule>& rules() const { return rules_; }
  const std::vector<TQ::YString>& paths() const { return paths_; }
  const std::vector<TQ::YPathFilter::Components>& components() const { return components_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<BenchLibrary> library_;
  std::unique_ptr<TQ::YPathFilter> filter_;
  std::vector<Rule> rules_;
  std::vector<TQ::YString> paths_;
  std::vector<TQ::YPathFilter::Components> components_;
  bool ready_ = false;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// Times query(index) over the paths in batches against the scan.
template <typename Query>
void AgainstScan(benchmark::State& state, Query query) {
  Setup& setup = TheSetup();
  if (!setup.ready()) {
    state.SkipWithError("the library did not start or the rules were refused");
    return;
  }
  size_t at = 0;
  Paired(
      state, kBatch,
      [&](int i) {
        if (i == 0 && at + kBatch > kPaths) at = 0;
        benchmark::DoNotOptimize(query(setup, at + size_t(i)));
      },
      [&](int i) {
        benchmark::DoNotOptimize(ScanSelects(setup.rules(), setup.paths()[at + size_t(i)]));
        if (i == kBatch - 1) at += kBatch;
      });
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBatch));
}

void BM_PathSelectionOverFnmatchScan(benchmark::State& state) {
  AgainstScan(state, [](Setup& setup, size_t at) {
    return setup.filter().GetPathSelection(setup.paths()[at]);
  });
}

// The same decision from the split form: the filter's own walk and matching.
void BM_PathSelectionOfComponentsOverFnmatchScan(benchmark::State& state) {
  AgainstScan(state, [](Setup& setup, size_t at) {
    return setup.filter().GetPathSelection(setup.components()[at], nullptr);
  });
}

}  // namespace

BENCHMARK(BM_PathSelectionOverFnmatchScan)->UseRealTime();
BENCHMARK(BM_PathSelectionOfComponentsOverFnmatchScan)->UseRealTime();
