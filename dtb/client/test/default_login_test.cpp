// The default login from the system configuration: the user's fallback
// text, the first domain, and the password kept sealed and never traced.
#include "dtb/client/default_login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sup/codec/scrambler.h"
#include "sup/core/brand.h"
#include "sup/core/global_data.h"
#include "sup/test/support/config_directory.h"
#include "sup/test/support/staged_catalogue.h"
#include "sup/test/support/trace_capture.h"
#include "sup/trace/message_text.h"

namespace {

class DefaultLoginTest : public SupCatalogueSuite {
 protected:
  // Each field starts as "x", so an output the call leaves unwritten can't be taken for an empty
  // string.
  struct Login {
    char domain[64] = "x";
    char user[64] = "x";
    char password[64] = "x";
  };
  static uint32_t Get(Login* login) {
    return EntGetDefaultLogin(sizeof(login->domain), login->domain, sizeof(login->user),
                              login->user, sizeof(login->password), login->password);
  }

  ConfigDirectory config_{"default_login"};
};

TEST_F(DefaultLoginTest, WithoutSettingsTheUserIsTheCatalogueTextThePasswordTheBuildsDefault) {
  config_.Write("[configuration]\nother=1\n");
  Login login;
  ASSERT_EQ(Get(&login), 0u);
  const char* expected = SvcGetMessagePtr(0x280057);
  // A text beginning with '*' ends the test here, so the match below can't pass on one.
  ASSERT_NE(expected[0], '*') << expected;
  EXPECT_STREQ(login.user, expected);
  EXPECT_STREQ(login.domain, "");
  char builtIn[64] = "";
  // The expected password is decrypted here from the same build data, and must not be empty: two
  // empty strings would also compare equal.
  SvcDecrypt2(builtIn, SvcGetOEMDataEx()->stamp, sizeof builtIn);
  ASSERT_NE(builtIn[0], 0);
  EXPECT_STREQ(login.password, builtIn);
}

TEST_F(DefaultLoginTest, UserAndFirstDomainComeFromTheConfigurationCutToTheirSizes) {
  config_.Write("[configuration]\nlastUser=operator\n[domainList]\nCORP\nLAB\n");
  Login login;
  ASSERT_EQ(Get(&login), 0u);
  EXPECT_STREQ(login.user, "operator");
  EXPECT_STREQ(login.domain, "CORP");
  // Four bytes hold three characters and the NUL, so "operator" comes back as "ope". Domain and
  // password are passed as size 0 with null, which the call accepts.
  char user[4] = "xxx";
  ASSERT_EQ(EntGetDefaultLogin(0, nullptr, sizeof(user), user, 0, nullptr), 0u);
  EXPECT_STREQ(user, "ope");
}

TEST_F(DefaultLoginTest, SealedPasswordComesBackWhole) {
  config_.Write("[configuration]\n");
  ConfigDirectory::Put("configuration", "lastUser", "u");
  uint64_t profile = 0;
  ASSERT_EQ(SvcOpenSystemProfile(&profile), 0u);
  ASSERT_EQ(SvcPutProfilePassword(profile, "configuration", "defaultPassword", "s3cr3t pass"), 0u);
  ASSERT_EQ(SvcCloseSystemProfile(profile), 0u);
  ASSERT_EQ(config_.Read().find("s3cr3t"), std::string::npos);
  Login login;
  ASSERT_EQ(Get(&login), 0u);
  EXPECT_STREQ(login.password, "s3cr3t pass");
}

TEST_F(DefaultLoginTest, PlainPasswordIsUsedThenStoredSealedAndNeverTraced) {
  config_.Write("[configuration]\ndefaultPassword=Plain-Text-7\n");
  // The trace flags are shared data, so they are saved before each level is switched on. With
  // tracing off, the checks for an absent password would prove nothing.
  uint8_t* flags = SvcGetGlobalDataEx()->traceEnabled;
  std::vector<uint8_t> saved(flags, flags + SYS_TRACE_LEVELS);
  std::fill(flags, flags + SYS_TRACE_LEVELS, 1);
  Login login;
  uint32_t status = 0;
  {
    TraceCapture trace;
    status = Get(&login);
    EXPECT_FALSE(trace.Contains("Plain-Text-7"));
    // The first call met the plain value and rewrote it; this one has to unseal what was stored.
    Login again;
    EXPECT_EQ(Get(&again), 0u);
    EXPECT_STREQ(again.password, "Plain-Text-7") << "the sealed copy reads back";
    EXPECT_FALSE(trace.Contains("Plain-Text-7"));
  }
  // Restored before the first ASSERT outside the capture, since a failing ASSERT returns at once
  // and would leave the flags on for later tests.
  std::copy(saved.begin(), saved.end(), flags);
  ASSERT_EQ(status, 0u);
  EXPECT_STREQ(login.password, "Plain-Text-7");
  std::string file = config_.Read();
  EXPECT_EQ(file.find("Plain-Text-7"), std::string::npos);
  // The key must still be there: the value was replaced, not removed.
  EXPECT_NE(file.find("defaultPassword="), std::string::npos);
}

}  // namespace
