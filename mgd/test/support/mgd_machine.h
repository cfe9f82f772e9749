// A fresh machine and library start for each test of the managed-code
// module: the module library beside the program (the staged one unless a
// test names another), the staged message texts, the driver manager
// running; .NET Framework 4's keys, the engine's "powershell.xml", its
// "powershell.calls" and the trace file's runner lines at hand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/win_path.h"
#include "sup++/win/y_registry.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_file.h"
#include "sup/winext/win_ext_registry.h"

class MgdMachine : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags =
      SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER | SVC_INIT_DRIVER_MANAGER;
  static constexpr const char* kFull = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
  static constexpr const char* kClient =
      "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client";

  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  // machineIni: the text of machine.ini; module: the library that stands
  // beside the program as "ktwinmgd.so".
  void Start(const std::string& machineIni = "",
             const std::string& module = std::string(KT_STAGE_DIR) + "/win/x86_64/ktwinmgd.so") {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const std::filesystem::path app = LibraryMachine::root() / "C" / "App";
    std::filesystem::create_symlink(module, app / "win" / "x86_64" / "ktwinmgd.so");
    std::filesystem::create_directories(app / "resource");
    std::filesystem::create_directories(app / "log");
    for (const char* catalogue : {"ktxxxerr.msg", "ktxxxsup.msg"})
      std::filesystem::create_symlink(std::string(KT_STAGE_DIR) + "/resource/" + catalogue,
                                      app / "resource" / catalogue);
    std::ofstream(LibraryMachine::root() / "machine.ini") << machineIni;
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    started_ = true;
  }

  void Stop() {
    if (started_) SvcDeinitialize(kFlags);
    started_ = false;
    LibraryMachine::Remove();
  }

  static void AddKey(const char* path) {
    TQ::YRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, path, 0, platform::KEY_ALL_ACCESS);
  }
  static void InstallFramework() {
    AddKey(kFull);
    AddKey(kClient);
  }

  static void WriteScript(const std::string& xml) {
    std::ofstream(LibraryMachine::root() / "powershell.xml") << xml;
  }

  static std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::ifstream in(LibraryMachine::root() / "powershell.calls");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static std::string TraceText() { return ReadTraceFile(); }

  // The runner's trace lines so far, as the text after their prefix.
  static std::vector<std::string> RunnerLines() {
    const std::string marker = " YMgd::YPowerShellInternal:";
    std::vector<std::string> lines;
    std::istringstream in(TraceText());
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      std::string text = line.substr(at + marker.size());
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      lines.push_back(text);
    }
    return lines;
  }

  // Switches a trace level on for the test.
  static void Enable(uint32_t level) { SvcGetGlobalDataEx()->traceEnabled[level] = 1; }

 private:
  bool started_ = false;
};
