// The driver's error hook: which errors it maps, and to what.
#include <gtest/gtest.h>

#include <string>

#include "mgd/y_mgd_driver.h"
#include "sup++/core/y_error.h"
#include "sup/trace/error_message.h"
#include "support/mgd_machine.h"

namespace {

// Feeds hand-built errors to YMgdDriver::MapError and compares code and description before and
// after. The rows expect a new code just for errors of COM kind in facility 0x13, such as
// 0x80131509, and the info text then decides between 10000 and 10001. The started machine is
// needed because the descriptions come from the message catalogue.
class MgdDriverMapping : public MgdMachine {};

TEST_F(MgdDriverMapping, OnlyRuntimeFailuresBecomeTheModulesCodes) {
  const std::string sentence = "Logon failure: unknown user name or bad password.";
  struct Row {
    uint32_t kind;
    uint32_t code;
    std::string info;
    uint32_t mapped;  // 0: as the error maps itself
  };
  // The second row has text around the sentence, so MapError must search inside the info. The
  // third differs in its first letter only and must stay 10000.
  const Row rows[] = {
      {TQ::YERROR_KIND_COM, 0x80131509, "", 10000},
      {TQ::YERROR_KIND_COM, 0x80131501, "PSRemotingTransportException: " + sentence + " More.",
       10001},
      {TQ::YERROR_KIND_COM, 0x80131509, "logon failure: unknown user name or bad password.", 10000},
      {TQ::YERROR_KIND_COM, 0x80070005, sentence, 0},
      {TQ::YERROR_KIND_COM, 0x80004003, sentence, 0},
      {TQ::YERROR_KIND_WIN32, 5, sentence, 0},
      {TQ::YERROR_KIND_STATUS, 36, sentence, 0},
  };
  YMgdDriver driver;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.kind) + " " + std::to_string(row.code) + " " + row.info);
    TQ::YError error(CRITICAL, row.code, row.kind, __LINE__, "test", "test", nullptr);
    // An empty info is left unset, so the first row maps an error without any info.
    if (!row.info.empty()) error.SetInfo(TQ::YVariant(row.info.c_str()));
    // MapError changes the error in place, so its own code and text are copied first.
    const uint32_t own = error.GetCcode();
    const std::string ownText = error.GetDescription();
    driver.MapError(&error);
    if (row.mapped) {
      EXPECT_EQ(error.GetCcode(), row.mapped);
      EXPECT_STREQ(error.GetDescription(), SvcGetErrorMessage(row.mapped));
    } else {
      EXPECT_EQ(error.GetCcode(), own);
      EXPECT_EQ(error.GetDescription(), ownText);
    }
  }
  // The catalogue has the module's own texts.
  EXPECT_EQ(std::string(SvcGetErrorMessage(10000)), "The managed PowerShell host failed");
  EXPECT_NE(std::string(SvcGetErrorMessage(10001)).find("refused the credentials"),
            std::string::npos);
}

}  // namespace
