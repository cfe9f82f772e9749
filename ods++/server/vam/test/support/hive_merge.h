// Registry content written into a machine's hive file from outside, as
// "hivexregedit --merge" writes a .reg file, before an agent starts: the
// test process's own registry makes the hive files first.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ods++/server/vam/test/support/run_shell.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/registry_security.h"

// regBody: the .reg file's keys and values (after its header line), keys
// named from the hive's root. Fails the test when the merge fails.
inline void MergeIntoHive(const std::string& machine, const std::filesystem::path& hiveFile,
                          const std::filesystem::path& regFile, const std::string& regBody) {
  setenv("KT_MACHINE", machine.c_str(), 1);
  platform::ReloadMachine();
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, platform::KEY_READ, &key), 0u);
  platform::RegCloseKey(key);
  ASSERT_EQ(platform::FlushRegistry(), 0u);
  std::ofstream(regFile) << "Windows Registry Editor Version 5.00\n\n" << regBody;
  const Shell merged =
      RunShell("hivexregedit --merge '" + hiveFile.string() + "' '" + regFile.string() + "' 2>&1");
  ASSERT_EQ(merged.code, 0) << merged.out;
}
