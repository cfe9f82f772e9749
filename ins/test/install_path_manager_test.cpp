#include "ins/install_path_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ins/test/support/install_machine.h"
#include "sup++/test/support/thrown.h"
#include "sup++/util/path_util.h"

namespace {

using install_machine::InstallSuite;

class InstallPathManager : public InstallSuite {};

TEST_F(InstallPathManager, TargetEntriesTable) {
  const struct {
    const char* target;
    std::vector<std::pair<uint32_t, std::string>> entries;
  } rows[] = {
      {"C:\\P",
       {{54, "C:\\P\\win\\x86_64\\"},
        {55, "C:\\P\\config\\"},
        {57, "C:\\P\\"},
        {44, "C:\\P\\lin"},
        {42, "C:\\P\\win\\"},
        {47, "C:\\P\\mac"},
        {60, "C:\\P\\temp\\"}}},
      {"C:\\P\\",
       {{54, "C:\\P\\win\\x86_64\\"},
        {55, "C:\\P\\config\\"},
        {57, "C:\\P\\"},
        {44, "C:\\P\\lin"},
        {42, "C:\\P\\win\\"}}},
      {"", {{57, "\\"}, {55, "\\config\\"}}},
  };
  YINS::YInstallPathManager manager(nullptr);
  for (const auto& row : rows) {
    manager.Initialize(row.target);
    EXPECT_EQ(manager.GetTargetPath(), row.target);
    for (const auto& entry : row.entries)
      EXPECT_EQ(TQ::YUtil::GetPathMap(entry.first), entry.second)
          << "target " << row.target << ", entry " << entry.first;
    // The media entries come from the installer's own place, whatever the target.
    EXPECT_EQ(TQ::YUtil::GetPathMap(39), "E:\\media\\win\\x86\\");
    EXPECT_EQ(TQ::YUtil::GetPathMap(51), "E:\\media\\win\\x86_64\\");
  }
}

TEST_F(InstallPathManager, ExpandsPathMacrosWithoutCase) {
  YINS::YInstallPathManager manager(nullptr);
  manager.Initialize("C:\\P");
  EXPECT_EQ(manager.ExpandMacros("$pathTargetConfig$ktconfig.ini"), "C:\\P\\config\\ktconfig.ini");
  EXPECT_EQ(manager.ExpandMacros("$PATHTARGETAPPROOT$"), "C:\\P\\");
  EXPECT_EQ(manager.ExpandMacros("plain text, no macro"), "plain text, no macro");
  EXPECT_EQ(ThrownCode([&] { manager.ExpandMacros("$noSuchMacroAnywhere$"); }), 64u);
}

}  // namespace
