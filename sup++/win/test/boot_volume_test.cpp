// The boot volume by its rules: "-drDebug" with its configured path, WinPE,
// then the volume "SystemPartition" names; and the volume GUID paths of the
// path forms behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/registry.h"
#include "platform/registry_security.h"
#include "platform/win_path.h"
#include "sup++/config/y_profile.h"
#include "sup++/win/win_util.h"
#include "sup++/win/winpe_mode.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "support/dr_options.h"
#include "support/thrown.h"

namespace {

namespace W = TQ::YWinUtil;
using test_support::SetCommandLine;
using test_support::SetDebugPath;
using test_support::GuidPath;
using TQ::YString;

std::string DevicePath(char letter) {
  uint32_t number = 0;
  EXPECT_TRUE(platform::VolumeNumber(letter, &number)) << letter;
  return "\\Device\\HarddiskVolume" + std::to_string(number);
}

// One library start on a machine with drives C: and D:; each test sets the
// command line, the configuration and SYSTEM\Setup it needs.
class BootVolumeSuite : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    std::filesystem::create_directories(LibraryMachine::root() / "data" / "dbg");
    std::ofstream(LibraryMachine::root() / "machine.ini") << "[drives]\nC=C\nD=data\n";
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }

  void SetUp() override { saved_ = SvcGetGlobalDataEx()->commandLine; }
  void TearDown() override { SetCommandLine(saved_); }

  static void SetSystemPartition(const std::string& device) {
    TQ::YRegistry setup;
    setup.Create(HKEY_LOCAL_MACHINE, "SYSTEM\\Setup", 0, platform::KEY_ALL_ACCESS);
    setup.SetValueString("SystemPartition", device.c_str());
  }

  std::string saved_;
};

class BootVolume : public BootVolumeSuite {};

TEST_F(BootVolume, TheVolumeThatSystemPartitionNames) {
  SetCommandLine("ktwinsvc.exe");
  EXPECT_EQ(std::string(W::GetBootVolume()), GuidPath('C'));  // as the machine is set up
  for (char letter : {'C', 'D'}) {
    SetSystemPartition(DevicePath(letter));
    EXPECT_EQ(std::string(W::GetBootVolume()), GuidPath(letter)) << letter;
  }
}

TEST_F(BootVolume, DebugOptionTakesTheConfiguredPathsVolume) {
  SetSystemPartition(DevicePath('C'));
  SetCommandLine("ktwinpem.exe -drDebug");
  SetDebugPath("D:\\dbg");
  EXPECT_EQ(std::string(W::GetBootVolume()), GuidPath('D'));
  SetDebugPath("");
  EXPECT_EQ(std::string(W::GetBootVolume()), GuidPath('C'));  // on to SystemPartition
  SetCommandLine("ktwinpem.exe");
  SetDebugPath("D:\\dbg");
  EXPECT_EQ(std::string(W::GetBootVolume()), GuidPath('C'));  // no option, no debug path
}

// A device on no volume has no GUID name: the path comes back as it was.
TEST_F(BootVolume, ADeviceOnNoVolumeIsNoVolumeName) {
  SetCommandLine("ktwinsvc.exe");
  SetSystemPartition("\\Device\\HarddiskVolume99");
  const std::string boot = W::GetBootVolume();
  EXPECT_EQ(boot.find("Volume{"), std::string::npos) << boot;
  SetSystemPartition(DevicePath('C'));
}

TEST_F(BootVolume, UniqueVolumeNamesOfEveryPathForm) {
  const std::string c = GuidPath('C'), d = GuidPath('D');
  uint32_t number = 0;
  ASSERT_TRUE(platform::VolumeNumber('D', &number));
  const std::string device = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume" + std::to_string(number);
  struct Case {
    std::string path, volume;
  } cases[] = {
      {"C:\\Windows\\system32", c},
      {"c:", c},
      {"D:\\", d},
      {"\\\\?\\D:\\dbg", d},
      {d + "dbg\\x", d},
      {d.substr(0, d.size() - 1), d},
      {device, d},
      {device + "\\dbg", d},
  };
  for (const Case& row : cases)
    EXPECT_EQ(std::string(TQ::YVolUtil::GetUniqueVolumeNameForPath(row.path.c_str())), row.volume)
        << row.path;
  for (const char* none : {"Q:\\x", "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\",
                           "\\\\server\\share", ""}) {
    const std::string answer = TQ::YVolUtil::GetUniqueVolumeNameForPath(none);
    EXPECT_TRUE(answer.find("Volume{") == std::string::npos ||
                answer.find("{00000000-") != std::string::npos)
        << none << " " << answer;
  }
}

// Its own start: the WinPE mode never goes off again.
class BootVolumeInWinpe : public BootVolumeSuite {};

TEST_F(BootVolumeInWinpe, XDriveWithoutTheRegistryUnlessDebugging) {
  SetCommandLine("ktwinpem.exe");
  ASSERT_EQ(platform::RegDeleteKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\Setup"), 0u);
  Thrown([] { W::GetBootVolume(); });  // outside WinPE, that fails
  EXPECT_EQ(SvcExtIsWinpeMode(), 0);
  SvcGetGlobal()->GetWinpeUtil().SetWinpeMode();
  EXPECT_EQ(SvcExtIsWinpeMode(), 1);
  EXPECT_EQ(std::string(W::GetBootVolume()), "X:\\");

  SetCommandLine("ktwinpem.exe -drDebug");
  SetDebugPath("D:\\dbg");
  EXPECT_EQ(std::string(W::GetBootVolume()), GuidPath('D'));
  SetDebugPath("");
  SetSystemPartition(DevicePath('C'));
  EXPECT_EQ(std::string(W::GetBootVolume()), GuidPath('C'));  // rule 3, not "X:\"
}

}  // namespace
