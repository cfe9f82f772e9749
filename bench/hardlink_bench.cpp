// The link names of files through TQ::YFileUtil::GetHardlinkList against
// what a host program does for the same answer: one std::filesystem walk
// of the tree grouping names by inode. C: holds 100,000 files, 10,000 of
// them with a second link; each iteration asks for the names of all
// 10,000, then walks once, and "ratio" = library time / walk time.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_library.h"
#include "bench/paired.h"
#include "sup++/win/y_file_util.h"

namespace {

// Builds a tree in which every tenth file has two names, then asks two methods for those names.
// TheTree creates the files once, before the timed work, and keeps the C: paths of the linked
// files for the library side. The host side gets only the drive folder and has to discover the
// pairs itself. Wrong or failed library answers are collected in a flag and reported after the
// runs.
constexpr size_t kFiles = 100000;
constexpr size_t kLinked = 10000;
constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

class Tree {
 public:
  Tree() {
    root_ =
        std::filesystem::temp_directory_path() / ("kt_hardlink_bench_" + std::to_string(getpid()));
    for (size_t i = 0; i < kFiles; ++i) {
      const std::string dir = "Dir" + std::to_string(i % 1000);
      const std::string file = "File" + std::to_string(i) + ".dat";
      // The first 1000 files fall into 1000 different folders, so each folder is created just
      // before its first file.
      if (i < 1000) std::filesystem::create_directories(root_ / "C" / dir);
      std::ofstream(root_ / "C" / dir / file) << i;
      // The step is 100,000 / 10,000 = 10: File0, File10, File20 and so on get a link in their own
      // folder.
      if (i % (kFiles / kLinked) != 0) continue;
      std::filesystem::create_hard_link(root_ / "C" / dir / file,
                                        root_ / "C" / dir / ("Link" + std::to_string(i)));
      linked_.emplace_back(("C:\\" + dir + "\\" + file).c_str());
    }
    library_ = std::make_unique<BenchLibrary>(root_, kFlags);
  }
  bool ready() const { return library_->ready(); }
  const std::vector<TQ::YString>& linked() const { return linked_; }
  std::filesystem::path drive() const { return root_ / "C"; }

 private:
  std::filesystem::path root_;
  std::vector<TQ::YString> linked_;
  std::unique_ptr<BenchLibrary> library_;
};

const Tree& TheTree() {
  static Tree tree;
  return tree;
}

void BM_HardlinkListsOverOneGroupingWalk(benchmark::State& state) {
  const Tree& tree = TheTree();
  if (!tree.ready()) {
    state.SkipWithError("the library did not start");
    return;
  }
  bool failed = false;
  Paired(
      state, 1,
      [&](int) {
        for (const TQ::YString& path : tree.linked()) {
          try {
            const std::list<TQ::YString> names = TQ::YFileUtil::GetHardlinkList(path);
            // The file's own name and its Link name make two; any other number fails the
            // benchmark.
            if (names.size() != 2) failed = true;
          } catch (...) {
            // An exception marks the run as failed, but the remaining paths are still asked.
            failed = true;
          }
        }
      },
      [&](int) {
        std::map<ino_t, std::vector<std::string>> byInode;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.drive())) {
          // Files with a single name are dropped before the lstat, which is needed only to learn
          // the inode number.
          if (!entry.is_regular_file() || entry.hard_link_count() < 2) continue;
          struct stat st;
          if (lstat(entry.path().c_str(), &st) == 0)
            byInode[st.st_ino].push_back(entry.path().string());
        }
        // Uses the result, so the compiler cannot discard the grouping.
        benchmark::DoNotOptimize(byInode.size());
      });
  if (failed) state.SkipWithError("a link list was not two names");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLinked));
}

}  // namespace

BENCHMARK(BM_HardlinkListsOverOneGroupingWalk)->Unit(benchmark::kMillisecond);
