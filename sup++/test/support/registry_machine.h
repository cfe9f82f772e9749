// A machine for the registry class's tests: a fresh machine root with the
// backup, restore and take-ownership privileges enabled and a process-global
// object installed, hive files made from keys, and hive files read back
// with hivexget.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/privileges.h"
#include "platform/registry.h"
#include "platform/test/support/temp_machine.h"
#include "sup++/win/y_registry.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/resource_lock.h"
#include "sup/test/support/shell_output.h"
#include "sup/test/support/test_global.h"

class RegistryMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    for (const char* privilege :
         {"SeBackupPrivilege", "SeRestorePrivilege", "SeTakeOwnershipPrivilege"})
      platform::AdjustPrivilege(privilege, true);
    machine_.MakeDir("C/hives");
    global_.Set(true);
  }
  void TearDown() override {
    global_.Set(false);
    for (const char* privilege :
         {"SeBackupPrivilege", "SeRestorePrivilege", "SeTakeOwnershipPrivilege"})
      platform::AdjustPrivilege(privilege, false);
    PrvDeinitResourceLocks();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }

  // Host path of a file of drive C:.
  std::string Host(const std::string& relative) const { return machine_.c() + "/" + relative; }

  // A hive file "C:\hives\<name>.hiv" holding the keys fill makes below
  // the key it is given; its Windows path.
  std::string MakeHive(const std::string& name, const std::function<void(TQ::YRegistry&)>& fill) {
    const std::string seed = "SOFTWARE\\KtSeed\\" + name;
    const std::string file = "C:\\hives\\" + name + ".hiv";
    {
      TQ::YRegistry key;
      key.Create(HKEY_LOCAL_MACHINE, seed.c_str(), 0, platform::KEY_ALL_ACCESS);
      fill(key);
      key.SaveKey(file.c_str());
    }
    TQ::YRegistry cleaner;
    cleaner.DeleteKey(HKEY_LOCAL_MACHINE, seed.c_str());
    return file;
  }

  // hivexget of a value ("" for none) of a key of a host hive file, with
  // "!" and the exit status appended when it fails.
  static std::string Hivexget(const std::string& hostFile, const std::string& key,
                              const std::string& value = "") {
    return ShellOutput("out=$(hivexget '" + hostFile + "' '" + key + "' " +
                       (value.empty() ? "" : "'" + value + "'") +
                       " 2>/dev/null) && printf '%s' \"$out\" || printf '!%s' \"$?\"");
  }

  TempMachine machine_;
  TestGlobal global_;
};
