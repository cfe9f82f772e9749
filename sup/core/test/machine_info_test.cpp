/*
 * Tests how machine facts (names, environment strings, OS version and edition, directories, memory
 * figures) are read and stored in the global record. A case writes a machine.ini into a temporary
 * root, reloads the platform layer, calls the reader and compares the results with the record or
 * the output buffers. The record and the path map outlive a single test, so the fixture clears the
 * affected parts before and after each one. The table-driven test also clears them between its
 * rows.
 */
#include "sup/core/machine_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"

namespace fs = std::filesystem;

namespace {

// A machine root of its own with the machine.ini a case needs; the OS facts
// of the global record are cleared around each case.
class MachineInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kt_machine_info_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Set before the reload at the end of SetUp, which has to see the new root.
    setenv("KT_MACHINE", root_.c_str(), 1);
    ClearFacts();
    platform::ReloadMachine();
  }
  void TearDown() override {
    ClearFacts();
    // The variable goes before the reload, so that the platform layer no longer points at the
    // directory removed below.
    unsetenv("KT_MACHINE");
    platform::ReloadMachine();
    fs::remove_all(root_);
  }
  void WriteIni(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the reload reads it.
    std::ofstream(root_ + "/machine.ini") << text;
    platform::ReloadMachine();
  }
  static void ClearFacts() {
    _tagSYSGLB* g = SvcGetGlobalDataEx();
    // Clears by member offset from osMajor up to, but not including, objectIdCounter. This relies
    // on the order of the members: one moved into or out of the range changes what is reset.
    std::memset(&g->osMajor, 0,
                offsetof(_tagSYSGLB, objectIdCounter) - offsetof(_tagSYSGLB, osMajor));
    std::memset(&g->isWin95, 0,
                offsetof(_tagSYSGLB, eventWindowMessage) - offsetof(_tagSYSGLB, isWin95));
    std::memset(g->nodeName, 0, sizeof g->nodeName);
    std::memset(g->machineName, 0, sizeof g->machineName);
    // The same four path map entries that the paths test below expects to be filled.
    for (uint32_t index : {12u, 14u, 18u, 19u}) SvcSetPathMap(index, nullptr);
  }
  static std::string PathEntry(uint32_t index) {
    char path[4096];
    SvcGetPathMap(index, sizeof path, path);
    return path;
  }

  std::string root_;
};

TEST_F(MachineInfoTest, MachineNameIsCutAndSizeZeroWritesNothing) {
  WriteIni("[machine]\nname=BACKUPSERVER01\n");
  char name[64];
  ASSERT_EQ(SvcGetLocalMachineName(sizeof name, name), 0u);
  EXPECT_STREQ(name, "BACKUPSERVER01");

  // Seven bytes hold six characters and the NUL, and the cut still counts as success.
  char cut[7];
  ASSERT_EQ(SvcGetLocalMachineName(sizeof cut, cut), 0u);
  EXPECT_STREQ(cut, "BACKUP");

  char untouched[8] = "keep";
  // Size 0 succeeds without writing even a NUL, and a null buffer is accepted in the same way.
  EXPECT_EQ(SvcGetLocalMachineName(0, untouched), 0u);
  EXPECT_STREQ(untouched, "keep");
  EXPECT_EQ(SvcGetLocalMachineName(sizeof name, nullptr), 0u);
}

TEST_F(MachineInfoTest, MachineWithoutNameGives3) {
  WriteIni("[machine]\nname=\n");
  char name[64] = "old";
  // An empty name in the ini counts as no name and gives status 3.
  EXPECT_EQ(SvcGetLocalMachineName(sizeof name, name), 3u);
}

TEST_F(MachineInfoTest, EnvironmentStringsAreCutAndUnsetOnesGive64) {
  WriteIni("[environment]\nKT_LONG=0123456789\n");
  char value[32];
  // The name is found regardless of case: kt_long reads KT_LONG.
  ASSERT_EQ(SvcGetEnvironmentString("kt_long", sizeof value, value), 0u);
  EXPECT_STREQ(value, "0123456789");
  char cut[5];
  ASSERT_EQ(SvcGetEnvironmentString("KT_LONG", sizeof cut, cut), 0u);
  EXPECT_STREQ(cut, "0123");

  char emptied[16] = "stale";
  // An unset variable gives status 64 and also empties the buffer, so stale text does not survive.
  EXPECT_EQ(SvcGetEnvironmentString("KT_NOT_SET_ANYWHERE", sizeof emptied, emptied), 64u);
  EXPECT_STREQ(emptied, "");
}

// One ini text and the facts expected from it. The flags have to keep the order of the record,
// since the test compares them by position and not by name.
struct FactsCase {
  const char* ini;
  uint32_t osType;
  const char* arch;
  const char* edition;
  // edition flags, in record order from isWin95 to isServer
  uint32_t win95, win98, winME, terminal, smallBusiness, backOffice, datacenter, enterprise,
      serverProduct, domainController, ebsManagement, ebsMessaging, ebsSecurity, workstation,
      server;
};

// Keys that a row leaves out take defaults: the rows that give only an architecture still expect
// OS type 2 and the Server Standard edition. Suite bits add up, so the mask 0x86, with three bits
// set, raises the backOffice, datacenter and enterprise flags together.
const FactsCase kFactsCases[] = {
    // A server with no suite bits: server product and server flag, OS type 2.
    {"[windows]\nproductType=server\nedition=7\n", 2, "x86_64",
     "Server Standard (full installation)", 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
    {"[windows]\nproductType=workstation\nedition=1\n", 3, "x86_64", "Ultimate", 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 1, 0},
    {"[windows]\nproductType=domaincontroller\nedition=8\n", 2, "x86_64",
     "Server Datacenter (full installation)", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
    // A workstation with terminal services counts as a server.
    {"[windows]\nproductType=workstation\nsuiteMask=0x10\nedition=4\n", 2, "x86_64", "Enterprise",
     0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
    {"[windows]\nsuiteMask=0x20\nedition=9\n", 4, "x86_64", "Windows Small Business Server", 0, 0,
     0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
    {"[windows]\nsuiteMask=0x86\nedition=10\n", 2, "x86_64",
     "Server Enterprise (full installation)", 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1},
    {"[windows]\nedition=30\n", 4, "x86_64", "Windows Essential Business Server Management Server",
     0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1},
    {"[windows]\nedition=31\n", 4, "x86_64", "Windows Essential Business Server Security Server", 0,
     0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1},
    {"[windows]\nedition=32\n", 4, "x86_64", "Windows Essential Business Server Messaging Server",
     0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1},
    // Codes without a name leave the edition name as it was (empty).
    {"[windows]\nedition=25\n", 2, "x86_64", "", 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
    // Version 5.x has no product types.
    {"[windows]\nmajor=5\nminor=2\nedition=7\n", 2, "x86_64", "", 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
     0, 0, 0, 1},
    // A 32-bit process on 64-bit Windows.
    {"[windows]\narchitecture=x86\n[environment]\nPROCESSOR_ARCHITEW6432=AMD64\n", 2, "x86_64",
     "Server Standard (full installation)", 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
    {"[windows]\narchitecture=em64t\n", 2, "x86_64", "Server Standard (full installation)", 0, 0, 0,
     0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
    {"[windows]\narchitecture=x86\n", 2, "x86", "Server Standard (full installation)", 0, 0, 0, 0,
     0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
    {"[windows]\narchitecture=IA64_AND_A_VERY_LONG_NAME\n", 2, "IA64_AND_A_VERY",
     "Server Standard (full installation)", 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
    // The Windows 9x family.
    {"[windows]\nplatformId=1\nmajor=4\nminor=0\n", 5, "x86_64", "", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0},
    {"[windows]\nplatformId=1\nmajor=4\nminor=10\n", 5, "x86_64", "", 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0},
    {"[windows]\nplatformId=1\nmajor=4\nminor=90\n", 5, "x86_64", "", 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0},
};

TEST_F(MachineInfoTest, SystemFactsFollowTheMachine) {
  for (const FactsCase& c : kFactsCases) {
    SCOPED_TRACE(c.ini);
    // SetUp clears only once per test. Without this call the row with edition 25, which has no
    // name, would still show the Messaging Server name of the row before it.
    ClearFacts();
    WriteIni(c.ini);
    ASSERT_EQ(OsdInitializeSystem(), 0u);
    const _tagSYSGLB* g = SvcGetGlobalDataEx();
    EXPECT_EQ(g->osType, c.osType);
    EXPECT_STREQ(g->processorArch, c.arch);
    EXPECT_STREQ(g->editionName, c.edition);
    const uint32_t expected[] = {
        c.win95,         c.win98,        c.winME,       c.terminal,      c.smallBusiness,
        c.backOffice,    c.datacenter,   c.enterprise,  c.serverProduct, c.domainController,
        c.ebsManagement, c.ebsMessaging, c.ebsSecurity, c.workstation,   c.server};
    // Reads the flags as one array starting at isWin95, which needs them to be adjacent uint32_t
    // members. A flag added in between would shift the comparison.
    const uint32_t* actual = &g->isWin95;
    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i)
      EXPECT_EQ(actual[i], expected[i]) << "edition flag " << i;
  }
}

TEST_F(MachineInfoTest, SystemFactsFillVersionNamesAndPaths) {
  WriteIni(
      "[machine]\nname=NODE7\n"
      "[windows]\nmajor=6\nminor=0\nbuild=6002\nservicePack=Service Pack 2\n"
      "[environment]\nUSERPROFILE=C:\\Users\\backup\n");
  ASSERT_EQ(PrvInitMachineFacts(), 0u);
  const _tagSYSGLB* g = SvcGetGlobalDataEx();
  EXPECT_STREQ(g->machineName, "NODE7");
  // The node name is filled from the same machine name.
  EXPECT_STREQ(g->nodeName, "NODE7");
  EXPECT_EQ(g->osMajor, 6u);
  EXPECT_EQ(g->osMinor, 0u);
  EXPECT_EQ(g->osMinorMinor, 0u);
  EXPECT_EQ(g->osBuild, 6002u);
  EXPECT_EQ(g->osFlags, 0u);
  EXPECT_STREQ(g->servicePack, "Service Pack 2");
  EXPECT_STREQ(g->platformName, "win");
  EXPECT_STREQ(g->moduleNamePattern, "$prefix$win%s.so");

  // The ini names no Windows directory, so entries 12, 14 and 19 show the values used without one.
  EXPECT_EQ(PathEntry(12), "C:\\Windows");
  EXPECT_EQ(PathEntry(14), "C:\\Windows\\system32");
  // The profiles directory is the user profile without its last component: C:\Users\backup gives
  // C:\Users.
  EXPECT_EQ(PathEntry(18), "C:\\Users");
  EXPECT_EQ(PathEntry(19), "C:\\Windows\\Temp");
  EXPECT_EQ(PrvDeinitMachineFacts(), 0u);
}

TEST_F(MachineInfoTest, ProfilesDirectoryFallsBackToTheWindowsDirectory) {
  // An empty USERPROFILE counts as missing. The system root then stands in as a whole, without its
  // last component being cut off.
  WriteIni("[environment]\nUSERPROFILE=\nSYSTEMROOT=D:\\WinNT\n");
  char dir[64];
  ASSERT_EQ(OsdGetProfilesDirectory(sizeof dir, dir), 0u);
  EXPECT_STREQ(dir, "D:\\WinNT");
  char small[4];
  // The path needs 9 bytes with its NUL. Unlike the machine name and the environment strings, it
  // is not cut to fit but refused with status 96.
  EXPECT_EQ(OsdGetProfilesDirectory(sizeof small, small), 96u);
}

TEST_F(MachineInfoTest, MissingArchitectureFailsWith122) {
  WriteIni("[environment]\nPROCESSOR_ARCHITECTURE=\n");
  // This variable can supply the architecture as well, as a row of the table shows, so one
  // inherited from the real process environment must not get in the way.
  unsetenv("PROCESSOR_ARCHITEW6432");
  EXPECT_EQ(OsdInitializeSystem(), 122u);
}

TEST_F(MachineInfoTest, MemoryFiguresNeedAVersionAbove4) {
  uint64_t total = 0, available = 0;
  // SetUp has zeroed the version, and 0.0 is not above 4.0.
  EXPECT_EQ(SvcGetSystemResources(&total, &available), 105u) << "before the facts are read";

  WriteIni("[windows]\nmajor=4\nminor=0\n");
  ASSERT_EQ(OsdInitializeSystem(), 0u);
  EXPECT_EQ(SvcGetSystemResources(&total, &available), 105u);

  // The minor number counts: 4.0 is refused above, while 4.10 is enough.
  WriteIni("[windows]\nmajor=4\nminor=10\n");
  ASSERT_EQ(OsdInitializeSystem(), 0u);
  ASSERT_EQ(SvcGetSystemResources(&total, &available), 0u);
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  // Both outputs are optional.
  EXPECT_EQ(SvcGetSystemResources(nullptr, nullptr), 0u);

  uint64_t used = 0;
  ASSERT_EQ(SvcGetProcessMemoryUsage(&used), 0u);
  EXPECT_GT(used, 0u);
}

TEST(MachineHelpers, DebuggerHookAndBuildKind) {
  // The check here is merely that the call returns. The test needs no machine root and therefore
  // does without the fixture.
  SvcEnterDebugger();
  EXPECT_EQ(SvcIsDebugBuild(), 0u);
}

}  // namespace
