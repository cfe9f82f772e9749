// The process user's SID text through Advapi32's entry point, and the
// privileges of the one account.
#include <gtest/gtest.h>

#include <string>

#include "platform/local_memory.h"
#include "platform/test/support/temp_machine.h"
#include "platform/token.h"
#include "sup/core/global_data.h"
#include "sup/test/support/tracked_memory.h"
#include "sup/winext/win_ext_process.h"
#include "sup/winext/win_ext_service.h"
#include "sup/winext/win_ext_table.h"

namespace {

class ProcessUserSid : public TrackedMemoryTest {
 protected:
  void SetUp() override {
    TrackedMemoryTest::SetUp();
    local_ = platform::LocalMemoryOutstanding();
  }
  void TearDown() override {
    // The table goes while machine_ still stands, since gtest destroys the fixture's members only
    // after TearDown.
    PrvUnimportExtTable();
    EXPECT_EQ(platform::LocalMemoryOutstanding(), local_) << "a SID text was not freed";
    TrackedMemoryTest::TearDown();
  }
  std::string Sid(uint32_t* status) {
    // Prefilled so that a failing call shows whether it touched the buffer.
    char text[128] = "unchanged";
    *status = SvcExtGetCurrentProcessUserSID(sizeof text, text);
    return text;
  }

  TempMachine machine_;
  uint64_t local_ = 0;
};

TEST_F(ProcessUserSid, TextOfTheAccountOrNotSupported) {
  struct Case {
    const char* ini;
    uint32_t status;
    const char* text;
  } cases[] = {
      {"", 0, "S-1-5-18"},
      {"[account]\nsid=S-1-5-21-1004336348-1177238915-682003330-512\n", 0,
       "S-1-5-21-1004336348-1177238915-682003330-512"},
      {"[libraries]\nAdvapi32.dll=ConvertSidToStringSidW\n", 105, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // Dropping the table before the write and importing it after makes each row run on entries
    // looked up under its own ini.
    PrvUnimportExtTable();
    machine_.WriteIni(c.ini);
    PrvImportExtTable();
    uint32_t status = 9;
    EXPECT_EQ(Sid(&status), c.text);
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(ProcessUserSid, BinarySidsRoundTrip) {
  std::vector<uint8_t> sid;
  ASSERT_TRUE(platform::SidFromText("S-1-5-32-544", &sid));
  // Revision 1, two subauthorities, the authority 5 in six bytes high byte first, then 32 and 544
  // in four bytes low byte first: 544 is 0x220, so 0x20, 2, 0, 0.
  EXPECT_EQ(sid, (std::vector<uint8_t>{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}));
  std::string text;
  ASSERT_TRUE(platform::SidToText(sid.data(), &text));
  EXPECT_EQ(text, "S-1-5-32-544");
  // The last text has 2 to the power 32, one more than a 32-bit subauthority can hold.
  for (const char* bad : {"", "S-1-", "S-2-5", "S-1-5-x", "S-1-5--1", "S-1-5-4294967296"})
    EXPECT_FALSE(platform::SidFromText(bad, &sid)) << bad;
}

TEST_F(ProcessUserSid, PrivilegesOfTheAccount) {
  machine_.WriteIni("[account]\nsid=S-1-5-21-1-2-3-1001\nprivileges=SeBackupPrivilege\n");
  _tagSYSGLB* global = SvcGetGlobalDataEx();
  // The global data is shared, so the type is put back at the end. The checks are EXPECT, which
  // lets a failed one still reach that line.
  const uint32_t savedOsType = global->osType;
  global->osType = 2;
  EXPECT_EQ(SvcExtAdjustPrivilege(u"SeBackupPrivilege", SE_PRIVILEGE_ENABLED), 0u);
  EXPECT_EQ(SvcExtAdjustPrivilege(u"SeDebugPrivilege", SE_PRIVILEGE_ENABLED), 97u);
  EXPECT_EQ(SvcExtAdjustPrivilege(u"SeNoSuchPrivilege", SE_PRIVILEGE_ENABLED), 97u);
  global->osType = 5;
  // The request that gave 97 under type 2 gives 0 under type 5 with the same account.
  EXPECT_EQ(SvcExtAdjustPrivilege(u"SeDebugPrivilege", SE_PRIVILEGE_ENABLED), 0u);
  global->osType = savedOsType;
}

}  // namespace
