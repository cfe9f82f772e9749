// A machine whose drive C: holds a generated tree under C:\tree (folders
// "d<n>" of empty files "f<n>.dat"), with the library started on it for
// the length of the program.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_library.h"

class TreeMachine {
 public:
  TreeMachine(const std::string& name, uint32_t folders, uint32_t filesPerFolder, uint32_t flags) {
    root_ = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    tree_ = root_ / "C" / "tree";
    for (uint32_t d = 0; d < folders; ++d) {
      const std::filesystem::path folder = tree_ / ("d" + std::to_string(d));
      std::filesystem::create_directories(folder);
      for (uint32_t f = 0; f < filesPerFolder; ++f)
        std::ofstream(folder / ("f" + std::to_string(f) + ".dat"));
    }
    library_ = std::make_unique<BenchLibrary>(root_, flags);
  }
  bool ready() const { return library_->ready(); }
  // The host folder of C:\tree.
  const std::filesystem::path& tree() const { return tree_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path tree_;
  std::unique_ptr<BenchLibrary> library_;
};
