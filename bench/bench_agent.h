// An agent tree for the loopback benchmarks: the staged libraries linked
// into a machine root's application folder, and the library started in it
// as an agent on a free port.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "platform/machine.h"
#include "sup/core/startup.h"
#include "sup/test/support/free_port.h"

// A machine root in the temporary folder with C:\App\win\x86_64 holding
// the staged libraries and the benchmarks' stand-in module.
inline std::filesystem::path MakeBenchAgentRoot(const std::string& name,
                                                std::initializer_list<const char*> libraries) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  const fs::path bin = root / "C" / "App" / "win" / "x86_64";
  fs::create_directories(bin);
  std::error_code ignored;
  for (const char* library : libraries)
    fs::create_symlink(fs::path(KT_STAGE_BIN) / library, bin / library, ignored);
  fs::create_symlink(KT_BENCH_UNK, bin / "ktwinunk.so", ignored);
  return root;
}

// Starts the library on that root as an agent; the port it listens on.
inline uint32_t StartBenchAgent(const std::filesystem::path& root, uint32_t flags) {
  setenv("KT_MACHINE", root.c_str(), 1);
  platform::ReloadMachine();
  const uint32_t port = FreeLoopbackPort();
  std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
  std::string portArg = "-configuration.port=" + std::to_string(port);
  char* argv[] = {&program[0], &portArg[0], nullptr};
  if (SvcInitialize(flags, 2, argv) != 0) abort();
  return port;
}
