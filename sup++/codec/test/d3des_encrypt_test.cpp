// One DES block of a text under the configured key: known answers, the
// text's bounds, the default key, overrides and a malformed setting.
#include "sup++/codec/d3des_encrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sup++/test/support/thrown.h"
#include "sup/config/profile_api.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/test/support/config_directory.h"
#include "sup/test/support/trace_capture.h"

namespace {

using TQ::YString;
using TQ::YUtil::D3DesEncrypt;

const char kZeroKey[] = "0000000000000000";

class D3DesEncryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    SvcGetGlobalDataEx()->commandLine[0] = '\0';
    config_.reset(new ConfigDirectory("d3des"));
  }
  void TearDown() override {
    config_.reset();
    SvcGetGlobalDataEx()->commandLine[0] = '\0';
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }
  void SetKey(const char* value) { ConfigDirectory::Put("configuration", "d3desKey", value); }
  std::unique_ptr<ConfigDirectory> config_;
};

// The all-zero key is the same in either bit order, so the standard DES
// known answers hold.
TEST_F(D3DesEncryptTest, KnownAnswersUnderTheConfiguredKey) {
  SetKey(kZeroKey);
  struct {
    std::string plain;
    std::string cipher;
  } const rows[] = {
      // An empty text is a block of zeros.
      {"", "\x8C\xA6\x4D\xE9\xC1\xB1\x23\xA7"},
      // The shorter text is padded with zeros, the result read to its zero.
      {"\x80", "\x95\xF8\xA5\xE5\xDD\x31\xD9"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(D3DesEncrypt(YString(row.plain.c_str()), false), row.cipher);
    EXPECT_EQ(D3DesEncrypt(YString(row.cipher.c_str()), true), row.plain);
  }
}

TEST_F(D3DesEncryptTest, OnlyTheFirstEightBytesCount) {
  EXPECT_EQ(D3DesEncrypt(YString("ABCDEFGHIJKLMNOP"), false),
            D3DesEncrypt(YString("ABCDEFGH"), false));
  EXPECT_NE(D3DesEncrypt(YString("ABCDEFG"), false), D3DesEncrypt(YString("ABCDEFGH"), false));
}

TEST_F(D3DesEncryptTest, DefaultKeyWhenTheSettingIsMissingOrEmpty) {
  const YString byDefault = D3DesEncrypt(YString("secret"), false);
  EXPECT_FALSE(byDefault.empty());
  SetKey("6B1F3A9C52E0D874");
  EXPECT_EQ(D3DesEncrypt(YString("secret"), false), byDefault);
  SetKey(kZeroKey);
  EXPECT_NE(D3DesEncrypt(YString("secret"), false), byDefault);
  SetKey("");
  EXPECT_EQ(D3DesEncrypt(YString("secret"), false), byDefault);
  // A cipher text without a zero byte comes back whole.
  if (byDefault.size() == 8) {
    EXPECT_EQ(D3DesEncrypt(byDefault, true), "secret");
  }
}

TEST_F(D3DesEncryptTest, CommandLineOverrideWinsAndHexCaseDoesNotMatter) {
  SetKey("6b1f3a9c52e0d874");
  const YString configured = D3DesEncrypt(YString("x"), false);
  SetKey("6B1F3A9C52E0D874");
  EXPECT_EQ(D3DesEncrypt(YString("x"), false), configured);
  std::strcpy(SvcGetGlobalDataEx()->commandLine, "prog -configuration.d3desKey=0000000000000000");
  SetKey("");
  const YString overridden = D3DesEncrypt(YString(""), false);
  EXPECT_EQ(overridden, "\x8C\xA6\x4D\xE9\xC1\xB1\x23\xA7");
}

TEST_F(D3DesEncryptTest, MalformedKeyThrowsWithoutTracingIt) {
  for (const char* bad : {"123", "00000000000000000", "000000000000000G", " 000000000000000"}) {
    SetKey(bad);
    TraceCapture capture;
    const TQ::YError error = Thrown([] { D3DesEncrypt(YString("text"), false); });
    EXPECT_EQ(error.GetOriginalCcode(), SVC_BAD_ARGUMENT) << bad;
    for (const auto& line : capture.Lines())
      EXPECT_EQ(line.text.find(bad), std::string::npos) << line.text;
  }
}

}  // namespace
