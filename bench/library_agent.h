// The library started as an agent on a free loopback port for a whole
// benchmark run, in a machine root of its own under the temporary folder.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/machine.h"
#include "sup/core/startup.h"
#include "sup/net/connection_manager.h"
#include "sup/test/support/free_port.h"

struct LibraryAgent {
  static constexpr uint32_t kFlags =
      SVC_INIT_BASIC_SERVICES | SVC_INIT_CONNECTION_MANAGER | SVC_INIT_CONSOLE_HANDLED;
  uint32_t port = 0;

  explicit LibraryAgent(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    const fs::path bin = root / "C" / "App" / "win" / "x86_64";
    fs::create_directories(bin);
    std::error_code ignored;
    fs::create_symlink(KT_STAGE_BIN "/ktwinsup.so", bin / "ktwinsup.so", ignored);
    setenv("KT_MACHINE", root.c_str(), 1);
    platform::ReloadMachine();
    port = FreeLoopbackPort();
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    std::string portArg = "-configuration.port=" + std::to_string(port);
    char* argv[] = {&program[0], &portArg[0], nullptr};
    if (SvcInitialize(kFlags, 2, argv) != 0) abort();
  }
  ~LibraryAgent() { SvcDeinitialize(kFlags); }
  LibraryAgent(const LibraryAgent&) = delete;
  LibraryAgent& operator=(const LibraryAgent&) = delete;

  std::string Target() const { return "127.0.0.1:" + std::to_string(port); }
  // A connection to target; aborts when it cannot be had.
  static uint64_t Open(const std::string& target, const char* purpose) {
    uint64_t conn = 0;
    if (SvcAllocateConnectionByString(target.c_str(), purpose, 0, &conn) != 0) abort();
    return conn;
  }
};
