// A started library over a machine of the backup file's tests, and the host
// side of its C: drive.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/machine.h"
#include "sup/core/startup.h"
#include "sup/test/support/library_machine.h"

class BackupFileMachine : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void StartMachine(const char* name, const std::string& machineIni) {
    LibraryMachine::Create(name);
    std::ofstream(LibraryMachine::root() / "machine.ini") << machineIni;
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void StopMachine() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }

 public:
  // The host path of an entry of C: ("\" or "/" separated).
  static std::string Host(const std::string& relative) {
    std::string host = (LibraryMachine::root() / "C").string() + "/";
    for (char c : relative) host += c == '\\' ? '/' : c;
    return host;
  }
};
