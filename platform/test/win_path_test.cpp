/*
 * Checks the translation of Windows paths to host paths and back, together with the volume GUIDs
 * and numbers that give a drive further names. The fixture lays out a small machine whose ini file
 * sets C: and D:, and Host() turns a translation into one string that a test can compare. Tests
 * that need another drive write the ini again, and the lookups that follow must work with the new
 * one.
 */
#include "platform/win_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/test/support/temp_machine.h"
#include "platform/types.h"

namespace {

class WinPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // D: is kept in a folder named data, so a translation that took the letter for the folder name
    // would fail.
    machine_.WriteIni("[drives]\nC=C\nD=data\n");
    machine_.MakeDir("C/Windows/System32");
    machine_.MakeDir("C/Program Files");
    machine_.MakeDir("data/Backup");
  }

  std::string Host(const std::string& windowsPath, uint32_t* error = nullptr) {
    std::string host = "<none>";
    uint32_t e = platform::ToHostPath(windowsPath, &host);
    if (error) *error = e;
    return e == ERROR_SUCCESS ? host : "<error>";
  }

  TempMachine machine_;
};

TEST_F(WinPathTest, WindowsPathsBecomeHostPaths) {
  const std::string c = machine_.c();
  const std::string d = machine_.root() + "/data";
  // A component that exists is matched without regard to case and comes out as spelt on disk; one
  // that does not is passed on as given. Below a missing folder nothing can match, so
  // C:\missing\WINDOWS keeps its capitals. Going up from the root stays at the root.
  const struct {
    const char* windows;
    std::string host;
  } rows[] = {
      {"C:\\", c},
      {"C:", c},
      {"c:\\Windows\\System32", c + "/Windows/System32"},
      {"C:/Windows/System32", c + "/Windows/System32"},
      {"C:\\WINDOWS\\system32", c + "/Windows/System32"},
      {"C:\\WINDOWS\\system32\\NewFile.txt", c + "/Windows/System32/NewFile.txt"},
      {"C:\\missing\\WINDOWS", c + "/missing/WINDOWS"},
      {"C:\\Windows\\..\\program files", c + "/Program Files"},
      {"C:\\Windows\\.\\System32\\", c + "/Windows/System32"},
      {"C:\\..\\..\\Windows", c + "/Windows"},
      {"C:Windows", c + "/Windows"},
      {"\\\\?\\C:\\Windows\\System32", c + "/Windows/System32"},
      {"D:\\BACKUP", d + "/Backup"},
      {"Z:\\", "/"},
      {"Z:\\tmp", "/tmp"},
      {"z:\\TMP", "/tmp"},
      {"\\tmp", "/tmp"},  // the current directory is on Z:
  };
  for (const auto& row : rows) EXPECT_EQ(Host(row.windows), row.host) << row.windows;
}

TEST_F(WinPathTest, PathsOffTheMachineGiveErrors) {
  const struct {
    const char* windows;
    uint32_t error;
  } rows[] = {
      {"", ERROR_INVALID_NAME},
      {"Q:\\x", ERROR_PATH_NOT_FOUND},
      {"\\\\server\\share\\x", ERROR_BAD_NETPATH},
      {"\\\\?\\UNC\\server\\share\\x", ERROR_BAD_NETPATH},
      {"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\x", ERROR_PATH_NOT_FOUND},
      {"\\\\?\\Volume{unterminated\\x", ERROR_INVALID_NAME},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume99\\x", ERROR_PATH_NOT_FOUND},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume\\x", ERROR_PATH_NOT_FOUND},
      {"\\\\.\\C:", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& row : rows) {
    uint32_t error = 0;
    Host(row.windows, &error);
    EXPECT_EQ(error, row.error) << row.windows;
  }
}

TEST_F(WinPathTest, AnExactNameWinsOverACaseInsensitiveOne) {
  // The two folders differ only in case, so the test needs a case-sensitive host file system.
  machine_.MakeFile("C/Mixed/Report.txt", "upper");
  machine_.MakeFile("C/mixed/report.txt", "lower");
  EXPECT_EQ(Host("C:\\Mixed\\Report.txt"), machine_.c() + "/Mixed/Report.txt");
  EXPECT_EQ(Host("C:\\mixed\\report.txt"), machine_.c() + "/mixed/report.txt");
  // Only the missing component falls back; the others stay as matched.
  EXPECT_EQ(Host("C:\\mixed\\REPORT.TXT"), machine_.c() + "/mixed/report.txt");
}

TEST_F(WinPathTest, EachDriveHasAStableVolume) {
  std::string c, d;
  ASSERT_TRUE(platform::VolumeGuid('C', &c));
  ASSERT_TRUE(platform::VolumeGuid('d', &d));
  // 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(c.size(), 38u);
  EXPECT_EQ(c.front(), '{');
  EXPECT_EQ(c.back(), '}');
  EXPECT_NE(c, d);
  uint32_t cNumber = 0, dNumber = 0;
  ASSERT_TRUE(platform::VolumeNumber('C', &cNumber));
  ASSERT_TRUE(platform::VolumeNumber('D', &dNumber));
  EXPECT_NE(cNumber, dNumber);

  // A drive added later leaves the existing volumes as they were.
  machine_.WriteIni("[drives]\nC=C\nD=data\nE=more\n");
  std::string again, e;
  uint32_t number = 0;
  ASSERT_TRUE(platform::VolumeGuid('C', &again));
  EXPECT_EQ(again, c);
  ASSERT_TRUE(platform::VolumeNumber('C', &number));
  EXPECT_EQ(number, cNumber);
  ASSERT_TRUE(platform::VolumeGuid('E', &e));
  EXPECT_NE(e, c);

  EXPECT_FALSE(platform::VolumeGuid('Q', &again));
  EXPECT_TRUE(platform::VolumeGuid('Z', &again));  // the host root, listed or not
  EXPECT_NE(again, c);
}

TEST_F(WinPathTest, VolumePathsResolveToTheirDrive) {
  std::string guidPath, guid;
  ASSERT_TRUE(platform::VolumeGuidPath('C', &guidPath));
  ASSERT_TRUE(platform::VolumeGuid('C', &guid));
  EXPECT_EQ(guidPath, "\\\\?\\Volume" + guid + "\\");
  // guidPath already ends in a backslash, so the rest is appended without one.
  EXPECT_EQ(Host(guidPath + "windows\\System32"), machine_.c() + "/Windows/System32");
  EXPECT_EQ(Host(guidPath), machine_.c());

  std::string upper = guid;
  // A GUID in a path must be matched without regard to case.
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  EXPECT_EQ(Host("\\\\?\\Volume" + upper + "\\Windows"), machine_.c() + "/Windows");

  uint32_t number = 0;
  ASSERT_TRUE(platform::VolumeNumber('D', &number));
  const std::string device = "\\Device\\HarddiskVolume" + std::to_string(number);
  EXPECT_EQ(Host("\\\\?\\GLOBALROOT" + device + "\\Backup"), machine_.root() + "/data/Backup");
  EXPECT_EQ(Host("\\\\?\\GlobalRoot" + device), machine_.root() + "/data");
}

TEST_F(WinPathTest, HostPathsGetTheirWindowsForm) {
  machine_.WriteIni("[drives]\nC=C\nD=data\nE=C/nested\n");
  const std::string c = machine_.c();
  // The drive whose folder holds the path most closely wins, and a folder matches only at the end
  // of a component: Cx begins like C but falls through to Z:.
  const struct {
    std::string host;
    std::string windows;
  } rows[] = {
      {c, "C:\\"},
      {c + "/", "C:\\"},
      {c + "/Windows/System32", "C:\\Windows\\System32"},
      {machine_.root() + "/data/Backup", "D:\\Backup"},
      {c + "/nested/x", "E:\\x"},                     // the innermost drive holds it
      {c + "x/y", "Z:" + machine_.root() + "/Cx/y"},  // not inside C:
      {"/", "Z:\\"},
      {"/usr/lib", "Z:\\usr\\lib"},
  };
  for (const auto& row : rows) {
    std::string expected = row.windows;
    // The expected text of the Cx row contains the host root with forward slashes, so they are
    // turned into backslashes before the comparison.
    for (char& ch : expected)
      if (ch == '/') ch = '\\';
    EXPECT_EQ(platform::ToWindowsPath(row.host), expected) << row.host;
  }
  EXPECT_EQ(Host(platform::ToWindowsPath(c + "/Windows")), c + "/Windows");
}

}  // namespace
