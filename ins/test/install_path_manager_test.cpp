/*
 * Checks how the path manager turns a target folder into entries of the process-wide path map,
 * expands $name$ macros in rule text, and finds an installed product through the registry.
 * Initialize fills the target entries, so it precedes the expansion of macros built on them. The
 * product calls work without it: they start from RootPath in the registry and use
 * config\ktconfig.ini under the folder that value leads to. The tests write the keys and files
 * they depend on before calling the manager.
 */
#include "ins/win/install_path_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ins/test/support/install_machine.h"
#include "platform/win_path.h"
#include "sup++/test/support/thrown.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_registry.h"

namespace {

using install_machine::Host;
using install_machine::InstallSuite;
using install_machine::Read;
using install_machine::Root;
using install_machine::Write;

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
    // One manager serves all rows: a later Initialize must overwrite the entries of the earlier
    // target in the shared map.
    manager.Initialize(row.target);
    // The target is handed back exactly as given, with or without its closing backslash; just the
    // map entries are normalized.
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
  // The macro's value already ends in a backslash, so the file name follows it directly.
  EXPECT_EQ(manager.ExpandMacros("$pathTargetConfig$ktconfig.ini"), "C:\\P\\config\\ktconfig.ini");
  EXPECT_EQ(manager.ExpandMacros("$PATHTARGETAPPROOT$"), "C:\\P\\");
  EXPECT_EQ(manager.ExpandMacros("plain text, no macro"), "plain text, no macro");
  // An unknown macro is an error and is not left in the text as it stands.
  EXPECT_EQ(ThrownCode([&] { manager.ExpandMacros("$noSuchMacroAnywhere$"); }), 64u);
}

const char kProductKey[] = "SOFTWARE\\Varnolt\\Varnolt Backup Agent";

void SetRootPath(const std::string& rootPath) {
  // Called once per table row, so Create has to accept a key that already exists as well as make a
  // new one.
  TQ::YRegistry key;
  key.Create(HKEY_LOCAL_MACHINE, kProductKey, 0, platform::KEY_ALL_ACCESS);
  key.SetValueString("RootPath", rootPath.c_str());
}

TEST_F(InstallPathManager, InstalledProductFromRootPathTable) {
  Write(Host("C:\\Program Files\\A\\B\\config\\ktconfig.ini"),
        "[installControl]\ninstalledVersion=1.0.01-rel\nbuildNumber=7\n");
  // This file exists but has no [installControl] section, so reading the product fails although
  // its folder is found.
  Write(Host("C:\\Unrecorded\\config\\ktconfig.ini"), "[agent]\nport=1\n");
  // Recorded products where the registry's text must not lead: the drive's
  // root, and a folder on the host's own root.
  const std::string record = "[installControl]\ninstalledVersion=1.0.01-rel\nbuildNumber=7\n";
  Write(Host("C:\\config\\ktconfig.ini"), record);
  Write(Root() / "host" / "config" / "ktconfig.ini", record);
  // The table below keeps a pointer into this string, so it must outlive the rows.
  const std::string onHostRoot =
      platform::ToWindowsPath((Root() / "host").string()) + "\\win\\x86_64";
  // The value must end in win\x86_64, with or without a backslash, and what precedes it is the
  // product folder: C:\Program Files\A\B\win\x86_64 gives C:\Program Files\A\B. The row with ..
  // names that same folder and is still refused, as are network paths and a product directly on a
  // drive's root.
  const struct {
    const char* rootPath;
    uint32_t code;
  } rows[] = {
      {"C:\\Program Files\\A\\B\\win\\x86_64", 0},
      {"C:\\Program Files\\A\\B\\win\\x86_64\\", 0},
      {"\\\\server\\share\\A\\B\\win\\x86_64", 16},
      {"", 16},
      {"C:\\Missing\\win\\x86_64", 16},
      {"C:\\Unrecorded\\win\\x86_64", 16},
      {"C:\\win\\x86_64\\", 16},
      {"C:\\Program Files\\A\\..\\A\\B\\win\\x86_64", 16},
      {onHostRoot.c_str(), 16},
  };
  YINS::YInstallPathManager manager(nullptr);
  for (const auto& row : rows) {
    SetRootPath(row.rootPath);
    // Declared inside the loop so that a row cannot pass on values left by the one before.
    TQ::YString path, version;
    uint32_t build = 0;
    EXPECT_EQ(ThrownCode([&] { manager.GetInstalledProductInformation(path, version, build); }),
              row.code)
        << row.rootPath;
    if (row.code == 0) {
      EXPECT_EQ(path, "C:\\Program Files\\A\\B") << row.rootPath;
      EXPECT_EQ(version, "1.0.01-rel");
      EXPECT_EQ(build, 7u);
    } else if (std::string(row.rootPath) != "C:\\Unrecorded\\win\\x86_64") {
      // Put finds the product the same way; a recorded file without the
      // version is still one Put can write.
      EXPECT_EQ(ThrownCode([&] { manager.PutInstalledProductInformation("2.0", 9); }), 16u)
          << row.rootPath;
    }
  }
}

TEST_F(InstallPathManager, PutWritesTheInstallControlSection) {
  // The file starts without [installControl], so Put has to add the section while leaving [agent]
  // as it was.
  Write(Host("C:\\P\\config\\ktconfig.ini"), "[agent]\nport=5120\n");
  SetRootPath("C:\\P\\win\\x86_64\\");
  YINS::YInstallPathManager manager(nullptr);
  manager.PutInstalledProductInformation("1.0.01-rel", 1);
  std::string text = Read(Host("C:\\P\\config\\ktconfig.ini"));
  // Carriage returns are dropped so the searches hold for either line ending.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  EXPECT_NE(text.find("[agent]\nport=5120\n"), std::string::npos) << text;
  const size_t section = text.find("[installControl]\n");
  EXPECT_NE(section, std::string::npos) << text;
  // Searching from the section's offset ties the key to [installControl], and the leading newline
  // makes it start a line. If the section is missing, the offset is npos and this search fails
  // too.
  EXPECT_NE(text.find("\ninstalledVersion=1.0.01-rel\n", section), std::string::npos) << text;
  EXPECT_NE(text.find("\nbuildNumber=1\n", section), std::string::npos) << text;
  TQ::YString path, version;
  uint32_t build = 0;
  manager.GetInstalledProductInformation(path, version, build);
  EXPECT_EQ(path, "C:\\P");
  EXPECT_EQ(build, 1u);
}

TEST_F(InstallPathManager, FrameworkAndExchangeMacros) {
  const char* keys[] = {
      "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727",
      "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full",
      "SOFTWARE\\Microsoft\\Exchange\\Setup",
      "SOFTWARE\\Microsoft\\ExchangeServer\\v14\\MailboxRole",
  };
  for (const char* key : keys) {
    TQ::YRegistry made;
    made.Create(HKEY_LOCAL_MACHINE, key, 0, platform::KEY_ALL_ACCESS);
    // Of the four keys, just Exchange\Setup matches and gets the build number; the ExchangeServer
    // key does not contain that text.
    if (std::string(key).find("Exchange\\Setup") != std::string::npos)
      made.SetValueDWORD("ServicePackBuild", 7638);
  }
  YINS::YInstallPathManager manager(nullptr);
  manager.Initialize("C:\\P");
  // With 2.0 and 4 recorded, $dotnet$ picks the newer one, while a macro for a version that is
  // absent gives none and no error.
  EXPECT_EQ(manager.ExpandMacros("$dotnet$ $dotnet20$ $dotnet11$ $dotnet35$ $dotnet40$ $binext$"),
            "dotnet40 dotnet20 none none dotnet40 .exe");
  // A major version alone is enough to select 2.0.
  EXPECT_EQ(manager.GetDotNet("2"), "dotnet20");
  EXPECT_EQ(manager.ExpandMacros("$exch$"), "exch2010");
  // Without the v14 key the remaining Setup key still proves that Exchange is there, and the
  // answer falls back to exch2003.
  TQ::YRegistry().DeleteKey(HKEY_LOCAL_MACHINE, keys[3]);
  EXPECT_EQ(manager.GetExchangeMajorVersion(), "exch2003");
  // The fourth key is already gone, so the loop stops at three. With no keys left, both lookups
  // answer none.
  for (int i = 0; i < 3; ++i) TQ::YRegistry().DeleteKey(HKEY_LOCAL_MACHINE, keys[i]);
  EXPECT_EQ(manager.GetDotNet(""), "none");
  EXPECT_EQ(manager.GetExchangeMajorVersion(), "none");
}

TEST_F(InstallPathManager, DefaultProductPathExpands) {
  YINS::YInstaller installer;
  installer.Initialize(Script("[install]\n"));
  // The script has no defaultPath line, so this is the built-in default, returned with its macros
  // expanded.
  EXPECT_EQ(installer.GetDefaultProductPath(), "C:\\Program Files\\Varnolt\\Varnolt Backup Agent");
}

}  // namespace
