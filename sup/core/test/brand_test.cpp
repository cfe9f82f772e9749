/*
 * Pins down the brand record that the build carries. Fixed names and the port are compared
 * exactly, while the version, build date and stamp change from build to build and are checked by
 * shape.
 */
#include "sup/core/brand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "sup/codec/scrambler.h"

namespace {

TEST(Brand, RecordHoldsThisBuildsValues) {
  const _tagSYSOEM* oem = nullptr;
  EXPECT_EQ(SvcGetOEMData(&oem), 0u);
  ASSERT_EQ(oem, SvcGetOEMDataEx());
  // The output pointer is optional; the status is the same without it.
  EXPECT_EQ(SvcGetOEMData(nullptr), 0u);

  EXPECT_STREQ(oem->productName, "Varnolt Backup Agent");
  EXPECT_STREQ(oem->productName2, "Varnolt Backup Agent");
  EXPECT_STREQ(oem->brandWord, "Varnolt");
  EXPECT_STREQ(oem->agentName, "ktagent");
  EXPECT_STREQ(oem->filePrefix, "kt");
  EXPECT_STREQ(oem->traceFileName, "kttrace.txt");
  EXPECT_STREQ(oem->configFileName, "ktconfig.ini");
  EXPECT_EQ(oem->agentPort, 5120u);
  // The whole text must match, with exactly two digits at the end: 1.2.03 passes and 1.2.3 does
  // not.
  EXPECT_TRUE(std::regex_match(oem->versionText, std::regex("\\d+\\.\\d+\\.\\d\\d")))
      << oem->versionText;
  EXPECT_TRUE(std::regex_match(
      oem->buildDate,
      std::regex("\\d\\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\\d{4}")))
      << oem->buildDate;
  EXPECT_GT(std::strlen(oem->copyright), 0u);
  EXPECT_GT(std::strlen(oem->osLicenceNotice), 0u);

  uint32_t number = 0;
  EXPECT_EQ(SvcGetBuildVersion(&number), oem->buildNumber);
  EXPECT_EQ(number, oem->buildNumber);
  EXPECT_EQ(SvcGetBuildVersion(nullptr), oem->buildNumber);
}

TEST(Brand, StampIsSixteenPairLetters) {
  const char* stamp = SvcGetOEMDataEx()->stamp;
  ASSERT_EQ(std::strlen(stamp), 16u);
  EXPECT_EQ(std::strspn(stamp, "ABCDEFGHIJKLMNOP"), 16u);
  // Sixteen letters taken in pairs give eight characters, and the ninth byte is for the
  // terminator.
  char plain[9];
  SvcDecrypt2(plain, stamp, sizeof plain);
  EXPECT_EQ(std::strlen(plain), 8u);
}

}  // namespace
