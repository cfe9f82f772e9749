// A temporary machine root for a suite of tests that start the library:
// KT_MACHINE names it, and start-up polls without waiting.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>

#include "platform/machine.h"
#include "sup/core/startup.h"
#include "sup/net/connection_manager.h"
#include "sup/osd/osd_startup.h"

class LibraryMachine {
 public:
  static void Create(const std::string& name) {
    root() = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(root() / "C");
    // Module "sup" is the support library's own file beside the program:
    // linked to the staged copy, never copied (a copy is a second library).
    std::filesystem::path bin = root() / "C" / "App" / "win" / "x86_64";
    std::filesystem::create_directories(bin);
    std::error_code ignored;
    std::filesystem::create_symlink(std::string(KT_STAGE_DIR) + "/win/x86_64/ktwinsup.so",
                                    bin / "ktwinsup.so", ignored);
    setenv("KT_MACHINE", root().c_str(), 1);
    platform::ReloadMachine();
    OsdSetStartupPause([](uint32_t) { std::this_thread::yield(); });
  }

  static void Remove() {
    OsdSetStartupPause(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root(), ignored);
  }

  // Starts the library as a program at C:\App\win\x86_64 of this machine.
  static uint32_t Start(uint32_t flags) {
    std::string program = "C:\\App\\win\\x86_64\\ktwinsvc.exe";
    char* argv[] = {&program[0], nullptr};
    return SvcInitialize(flags, 1, argv);
  }

  static std::filesystem::path& root() {
    static std::filesystem::path path;
    return path;
  }
};

// A test suite that runs on one library start (Basic Services, console
// handled) in a machine named after the suite.
class LibrarySuite : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
};

// A suite on one library start with the support instance and the driver
// manager, so that modules load and instances run. Module libraries that
// must lie beside the program ("unk") are linked there before the start.
class ModuleSuite : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags =
      SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER | SVC_INIT_DRIVER_MANAGER;

  static void StartSuite(std::initializer_list<const char*> besideProgram = {}) {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    for (const char* library : besideProgram)
      std::filesystem::create_symlink(library, LibraryMachine::root() / "C" / "App" / "win" /
                                                   "x86_64" /
                                                   std::filesystem::path(library).filename());
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  // The first connection grows the handle table and starts pool threads
  // that live until shutdown; suites counting what a test leaves make it
  // first.
  static void WarmUpConnections() {
    uint64_t conn = 0;
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn), 0u);
    ASSERT_EQ(SvcReleaseConnection(conn), 0u);
  }
  static void SetUpTestSuite() { StartSuite(); }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
};
