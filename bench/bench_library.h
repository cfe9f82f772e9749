// The library started on a machine root that a benchmark filled, for the
// length of the program; the root is removed when it ends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/machine.h"
#include "platform/registry.h"
#include "sup/core/startup.h"

class BenchLibrary {
 public:
  BenchLibrary(const std::filesystem::path& root, uint32_t flags) : root_(root), flags_(flags) {
    setenv("KT_MACHINE", root_.c_str(), 1);
    platform::ReloadMachine();
    // The registry store is made on its first use, which may come after
    // this object is made, and would then be gone before the shutdown
    // below flushes it at exit: made now, it outlives this object.
    platform::FlushRegistry();
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    char* argv[] = {&program[0], nullptr};
    ready_ = SvcInitialize(flags_, 1, argv) == 0;
  }
  ~BenchLibrary() {
    if (ready_) SvcDeinitialize(flags_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  BenchLibrary(const BenchLibrary&) = delete;
  BenchLibrary& operator=(const BenchLibrary&) = delete;

  bool ready() const { return ready_; }

 private:
  std::filesystem::path root_;
  uint32_t flags_;
  bool ready_ = false;
};
