// Reads of the system profile: defaults, numbers and command-line overrides.
#include "sup/profile_api.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sup/global_data.h"
#include "sup/handle_table.h"
#include "sup/memory.h"
#include "sup/status.h"

namespace {

// Each test gets its own handle and starts with an empty command line. The command line lies in
// the global record and overrides stored values, so one left behind would change the reads of
// later tests.
class ProfileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PrvInitMemoryList();
    PrvInitHandleTables();
  }
  static void TearDownTestSuite() {
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }
  void SetUp() override {
    SvcGetGlobalDataEx()->commandLine[0] = '\0';
    ASSERT_EQ(SvcOpenSystemProfile(&profile_), SVC_OK);
  }
  void TearDown() override {
    EXPECT_EQ(SvcCloseProfile(profile_), SVC_OK);
    SvcGetGlobalDataEx()->commandLine[0] = '\0';
  }
  uint64_t profile_ = 0;
};

// The whole text must be a number that fits 32 bits: "12ab" gives the default 7 and not 12, and so
// does "99999999999", while "0x10" is read as 16. The status is SVC_OK in both cases, so it does
// not tell a stored value from the default.
TEST_F(ProfileTest, DwordValuesThatAreNotNumbersGiveTheDefault) {
  struct {
    const char* stored;
    uint32_t expected;
  } const rows[] = {{"abc", 7}, {"0x10", 16}, {"42", 42}, {"12ab", 7}, {"", 7}, {"99999999999", 7}};
  for (const auto& row : rows) {
    SvcPutProfileString(profile_, "Test", "Number", row.stored);
    uint32_t value = 0;
    // The value was stored under "Test" and "Number": section and key match without regard to
    // case.
    EXPECT_EQ(SvcGetProfileDword(profile_, "test", "NUMBER", 7, &value), SVC_OK);
    EXPECT_EQ(value, row.expected) << row.stored;
  }
}

// An override has the form -section.key=value. Handle 0 does not see the stored 5120: it reports
// SVC_NOT_FOUND yet still fills in the default, and SVC_OK once an override exists. On an open
// profile the override 6000 wins over the stored 5120.
TEST_F(ProfileTest, CommandLineOverridesWinAndHandleZeroReadsOnlyThem) {
  SvcPutProfileString(profile_, "configuration", "agentPort", "5120");
  char buffer[16];
  EXPECT_EQ(SvcGetProfileString(0, "configuration", "agentPort", "dflt", sizeof(buffer), buffer),
            SVC_NOT_FOUND);
  EXPECT_STREQ(buffer, "dflt");

  strcpy(SvcGetGlobalDataEx()->commandLine, "prog -configuration.agentPort=6000");
  EXPECT_EQ(SvcGetProfileString(0, "configuration", "agentPort", "dflt", sizeof(buffer), buffer),
            SVC_OK);
  EXPECT_STREQ(buffer, "6000");
  uint32_t port = 0;
  SvcGetProfileDword(profile_, "configuration", "agentPort", 1, &port);
  EXPECT_EQ(port, 6000u);
}

// Empty or malformed text gives the caller's default; a GUID written by SvcPutProfileGuid must
// read back identically.
TEST_F(ProfileTest, GuidReadsFallBackToTheDefault) {
  const _tagGuid fallback = {{1, 2, 3, 4}};
  const _tagGuid id = {{0x1001, 0xA, 0xB, 0xFFFFFFFF}};
  struct {
    const char* stored;
    const _tagGuid* expected;
  } const rows[] = {{"", &fallback}, {"not a guid", &fallback}};
  for (const auto& row : rows) {
    SvcPutProfileString(profile_, "ids", "node", row.stored);
    _tagGuid out = {};
    SvcGetProfileGuid(profile_, "ids", "node", &fallback, &out);
    EXPECT_EQ(memcmp(&out, row.expected, sizeof(out)), 0) << row.stored;
  }
  SvcPutProfileGuid(profile_, "ids", "node", &id);
  char text[64];
  SvcGetProfileString(profile_, "ids", "node", "", sizeof(text), text);
  // The stored form is the four words in order, each as eight hex digits: 0xA becomes 0000000A. It
  // is not the usual 8-4-4-4-12 grouping.
  EXPECT_STREQ(text, "{00001001-0000000A-0000000B-FFFFFFFF}");
  _tagGuid out = {};
  SvcGetProfileGuid(profile_, "ids", "node", &fallback, &out);
  EXPECT_EQ(memcmp(&out, &id, sizeof(out)), 0);
}

// A closed handle reads as the default with SVC_OK, unlike handle 0, which reports SVC_NOT_FOUND.
// Only the second close shows that the handle is gone.
TEST_F(ProfileTest, ClosedHandleReadsGiveTheDefault) {
  // A second handle, so that the fixture's own is still open when TearDown closes it.
  uint64_t other = 0;
  ASSERT_EQ(SvcOpenSystemProfile(&other), SVC_OK);
  ASSERT_EQ(SvcCloseProfile(other), SVC_OK);
  char buffer[8];
  EXPECT_EQ(SvcGetProfileString(other, "a", "b", "dflt", sizeof(buffer), buffer), SVC_OK);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_NE(SvcCloseProfile(other), SVC_OK);
}

}  // namespace
