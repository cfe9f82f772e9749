// A temporary machine root for a suite of tests that start the library:
// KT_MACHINE names it, and start-up polls without waiting.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/machine.h"
#include "sup/osd_startup.h"

class LibraryMachine {
 public:
  static void Create(const std::string& name) {
    root() = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(root() / "C");
    setenv("KT_MACHINE", root().c_str(), 1);
    platform::ReloadMachine();
    OsdSetStartupPause([](uint32_t) { std::this_thread::yield(); });
  }

  static void Remove() {
    OsdSetStartupPause(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root(), ignored);
  }

  static std::filesystem::path& root() {
    static std::filesystem::path path;
    return path;
  }
};
