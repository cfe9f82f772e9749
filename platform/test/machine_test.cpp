/*
 * Checks the facts a machine reports (version, name, drives, environment, memory) and where they
 * come from: built-in defaults, machine.ini, and the host. The fixture gives each of its tests a
 * temporary root, and a change to KT_MACHINE, the application root or machine.ini is followed by
 * ReloadMachine before the facts are read again. These settings belong to the whole process, so
 * tests that alter more than the fixture restores must undo it themselves. The memory checks at
 * the end use the real host and need no root.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace {

// A fresh machine root named by KT_MACHINE; machine.ini written on demand.
class MachineTest : public ::testing::Test {
 protected:
  // KT_MACHINE has to be set before the reload, which picks up the new root. mkdtemp writes the
  // final name into the array, so the pattern cannot be a string literal.
  void SetUp() override {
    char pattern[] = "/tmp/kt_machine_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("KT_MACHINE", root_.c_str(), 1);
    platform::ReloadMachine();
  }
  // Both sources of the root are cleared before the reload, so the next test does not inherit a
  // folder that is about to be deleted.
  void TearDown() override {
    unsetenv("KT_MACHINE");
    platform::SetApplicationRoot("");
    platform::ReloadMachine();
    fs::remove_all(root_);
  }
  void WriteIni(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reload. A second call replaces the earlier file.
    std::ofstream(root_ + "/machine.ini") << text;
    platform::ReloadMachine();
  }
  // The marker keeps an unset variable apart from one that is set but empty.
  static std::string Env(const std::string& name) {
    std::string value;
    return platform::GetEnvironmentVariable(name, &value) ? value : "<unset>";
  }

  std::string root_;
};

TEST_F(MachineTest, WithoutMachineIniTheDefaultsApply) {
  EXPECT_EQ(platform::MachineRoot(), root_);
  platform::OsVersion v = platform::GetVersion();
  EXPECT_EQ(v.major, 6u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.platformId, 2u);
  EXPECT_EQ(v.productType, 3u);
  EXPECT_EQ(platform::AnsiCodePage(), 1252u);

  std::string name;
  EXPECT_TRUE(platform::GetComputerName(&name));
  EXPECT_FALSE(name.empty());

  auto drives = platform::Drives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].first, 'C');
  EXPECT_EQ(drives[0].second, root_ + "/C");

  EXPECT_EQ(Env("PROCESSOR_ARCHITECTURE"), "AMD64");
  EXPECT_EQ(Env("SYSTEMROOT"), "C:\\Windows");
  EXPECT_EQ(Env("windir"), "C:\\Windows");
  EXPECT_EQ(Env("USERPROFILE"), "C:\\Users\\Administrator");
  EXPECT_EQ(Env("COMPUTERNAME"), name);
}

TEST_F(MachineTest, MachineIniDescribesTheMachine) {
  WriteIni(
      "; a test machine\n"
      "[Machine]\n"
      "  name = OLDBOX  \n"
      "[windows]\n"
      "major=5\nminor=2\nbuild=0xECE\n"
      "servicePack=Service Pack 2\n"
      "productType=domaincontroller\n"
      "suiteMask=0x12\n"
      "architecture=x86\n"
      "codePage=1250\n"
      "[drives]\n"
      "d=data\n"
      "E=/srv/elsewhere\n"
      "C=system\n"
      "[environment]\n"
      "KT_EXTRA=from machine\n");

  // Section names ignore case, and blanks around key and value are dropped: "  name = OLDBOX  "
  // under [Machine] gives "OLDBOX".
  std::string name;
  ASSERT_TRUE(platform::GetComputerName(&name));
  EXPECT_EQ(name, "OLDBOX");
  platform::OsVersion v = platform::GetVersion();
  EXPECT_EQ(v.major, 5u);
  EXPECT_EQ(v.minor, 2u);
  // Numbers may be hexadecimal: 0xECE is 14*256 + 12*16 + 14 = 3790.
  EXPECT_EQ(v.build, 3790u);
  EXPECT_EQ(v.servicePack, "Service Pack 2");
  EXPECT_EQ(v.productType, 2u);
  EXPECT_EQ(v.suiteMask, 0x12u);
  EXPECT_EQ(platform::AnsiCodePage(), 1250u);
  uint32_t edition = 0;
  EXPECT_FALSE(platform::GetProductInfo(&edition)) << "product types exist from version 6";

  // The list is ordered by upper-case letter, not as written (d, E, C). A relative folder lies
  // under the machine root, while an absolute one is taken as it is.
  auto drives = platform::Drives();
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0], std::make_pair('C', root_ + "/system"));
  EXPECT_EQ(drives[1], std::make_pair('D', root_ + "/data"));
  EXPECT_EQ(drives[2], std::make_pair('E', std::string("/srv/elsewhere")));

  EXPECT_EQ(Env("PROCESSOR_ARCHITECTURE"), "x86");
  // The default profile folder follows the version: major 5 gives this older path, the default
  // major 6 gives C:\Users.
  EXPECT_EQ(Env("userprofile"), "C:\\Documents and Settings\\Administrator");
  EXPECT_EQ(Env("kt_extra"), "from machine");
}

TEST_F(MachineTest, DriveLookupIgnoresCaseAndZIsTheHostRoot) {
  WriteIni("[drives]\nD=data\n");
  std::string dir;
  ASSERT_TRUE(platform::DriveDirectory('d', &dir));
  EXPECT_EQ(dir, root_ + "/data");
  ASSERT_TRUE(platform::DriveDirectory('z', &dir));
  EXPECT_EQ(dir, "/");
  EXPECT_FALSE(platform::DriveDirectory('Q', &dir));
  // Z: can be looked up without being configured, yet it is not listed.
  for (const auto& drive : platform::Drives()) EXPECT_NE(drive.first, 'Z');

  // Naming Z in machine.ini adds it to the list, but its folder stays the host root and "anything"
  // is ignored.
  WriteIni("[drives]\nZ=anything\n");
  auto drives = platform::Drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[1], std::make_pair('Z', std::string("/")));
}

TEST_F(MachineTest, MachineVariablesLieOverTheHostEnvironment) {
  setenv("KT_TEST_HOST_ONLY", "host", 1);
  setenv("KT_TEST_BOTH", "host", 1);
  setenv("KT_TEST_HIDDEN", "host", 1);
  // The lower-case key still covers the host's KT_TEST_BOTH, and the SYSTEMROOT entry replaces the
  // built-in default.
  WriteIni("[environment]\nkt_test_both=machine\nKT_TEST_HIDDEN=\nSYSTEMROOT=D:\\WinNT\n");

  EXPECT_EQ(Env("KT_TEST_HOST_ONLY"), "host");
  EXPECT_EQ(Env("KT_TEST_BOTH"), "machine");
  EXPECT_EQ(Env("KT_TEST_HIDDEN"), "<unset>") << "an empty machine value unsets the variable";
  EXPECT_EQ(Env("SystemRoot"), "D:\\WinNT");
  EXPECT_EQ(Env("KT_TEST_NEVER_SET"), "<unset>");

  // TearDown clears only KT_MACHINE, so these would leak into later tests.
  unsetenv("KT_TEST_HOST_ONLY");
  unsetenv("KT_TEST_BOTH");
  unsetenv("KT_TEST_HIDDEN");
}

TEST_F(MachineTest, BadValuesKeepTheDefaultsAndEmptyOnesRemoveFacts) {
  // The bad values are a word, a negative number, a number above 4294967295 and an unknown product
  // type. The empty name and edition are no errors: they take the fact away. Drive keys must be a
  // single letter, so DD and 1 add nothing.
  WriteIni(
      "[machine]\nname=\n"
      "[windows]\nmajor=six\nminor=-1\nbuild=99999999999\nproductType=mainframe\nedition=\n"
      "not a key line\n"
      "[drives]\nDD=nope\n1=nope\n");
  platform::OsVersion v = platform::GetVersion();
  EXPECT_EQ(v.major, 6u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.build, 7601u);
  EXPECT_EQ(v.productType, 3u);
  std::string name;
  EXPECT_FALSE(platform::GetComputerName(&name));
  uint32_t edition = 0;
  // The version here is still 6.1, so it is the empty edition that makes this fail, not the
  // version as with major 5.
  EXPECT_FALSE(platform::GetProductInfo(&edition));
  EXPECT_EQ(platform::Drives().size(), 1u);
}

TEST_F(MachineTest, ApplicationRootGivesTheMachineRootWithoutKtMachine) {
  unsetenv("KT_MACHINE");
  // The trailing slash must not be doubled in the machine root checked below.
  platform::SetApplicationRoot(root_ + "/app/");
  // The folder has to exist first, since an ofstream creates files but no folders.
  fs::create_directories(root_ + "/app/machine");
  std::ofstream(root_ + "/app/machine/machine.ini") << "[machine]\nname=APPBOX\n";
  platform::ReloadMachine();

  EXPECT_EQ(platform::MachineRoot(), root_ + "/app/machine");
  std::string name;
  ASSERT_TRUE(platform::GetComputerName(&name));
  EXPECT_EQ(name, "APPBOX");
  std::string dir;
  ASSERT_TRUE(platform::DriveDirectory('C', &dir));
  EXPECT_EQ(dir, root_ + "/app/machine/C");
}

// Before start-up names the application tree, the root is a guess from the
// working directory: looking up paths there must leave no files behind.
TEST_F(MachineTest, AGuessedRootIsNeverWritten) {
  unsetenv("KT_MACHINE");
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  platform::ReloadMachine();
  EXPECT_TRUE(platform::MachineRootIsProvisional());
  std::string host, guid;
  // The results are ignored here; only what the calls leave on disk matters.
  platform::ToHostPath("C:\\a.txt", &host);
  platform::VolumeGuid('C', &guid);
  EXPECT_FALSE(fs::exists(root_ + "/machine"));
  // The working directory is put back before TearDown deletes the folder it points to.
  fs::current_path(cwd);

  setenv("KT_MACHINE", root_.c_str(), 1);
  platform::ReloadMachine();
  EXPECT_FALSE(platform::MachineRootIsProvisional());
  // The same call under a named root does write, which shows that the earlier check could have
  // failed.
  ASSERT_TRUE(platform::VolumeGuid('C', &guid));
  EXPECT_TRUE(fs::exists(root_ + "/volumes"));
}

TEST(MachineMemory, HostFiguresAreConsistent) {
  uint64_t total = 0, available = 0;
  ASSERT_TRUE(platform::GetMemoryStatus(&total, &available));
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  // Both outputs are optional.
  EXPECT_TRUE(platform::GetMemoryStatus(nullptr, nullptr));

  uint64_t resident = 0;
  ASSERT_TRUE(platform::GetProcessWorkingSet(&resident));
  EXPECT_GT(resident, 0u);
  EXPECT_LT(resident, total);
}

}  // namespace
