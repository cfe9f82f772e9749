// Win32 and ESE codes to statuses, and the texts of ESE failures from the
// client library's message table.
#include "ods/dd/exc/result_mapping.h"

#include <gtest/gtest.h>

#include "ods/dd/exc/test/ex2_suite.h"
#include "sup/test/support/trace_capture.h"

namespace {

using ResultMappingTest = Ex2Suite;

// The fallback is not used for every code: 1450 gives 3028 with a fallback of 0 but 77 with one of
// 77, while 65 gives 3024 despite a fallback of 9. Even error 0 maps to a status, 122, so the
// function belongs after a failure and not in place of a success test.
TEST_F(ResultMappingTest, Win32ErrorsMapByTheTable) {
  const struct {
    uint32_t error, fallback, status;
  } cases[] = {{0, 0, 122},   {183, 0, 3012}, {1450, 0, 3028}, {1450, 77, 77},
               {38, 0, 3003}, {5, 0, 3024},   {65, 9, 3024},   {1058, 0, 155},
               {259, 0, 2},   {1392, 0, 22},  {1759, 0, 3168}, {3, 0, 126}};
  for (const auto& c : cases)
    EXPECT_EQ(Ex2MapWin32Error(c.error, c.fallback), c.status) << c.error << " " << c.fallback;
}

// The kind decides how the code is read. EX2_OK drops it, so 5 becomes 0, and EX2_STATUS passes it
// on. EX2_ESE translates the codes it knows and returns others as they are, such as 0xC8000230.
TEST_F(ResultMappingTest, ResultPairsMapByKind) {
  const struct {
    Ex2Result result;
    uint32_t status;
  } cases[] = {{{EX2_OK, 5}, 0},
               {{EX2_STATUS, 64}, 64},
               {{EX2_ESE, 0xC7FE1F41}, 3213},
               {{EX2_ESE, 0xC800020E}, 3258},
               {{EX2_ESE, 0xC7FF07DB}, 3258},
               {{EX2_ESE, 0xC7FF0BCE}, 3213},
               {{EX2_ESE, 0xC7FE1F46}, 3264},
               {{EX2_ESE, 0}, 0},
               {{EX2_ESE, 0xC8000230}, 0xC8000230}};
  for (const auto& c : cases)
    EXPECT_EQ(Ex2ResultToStatus(c.result), c.status) << std::hex << c.result.code;
}

TEST_F(ResultMappingTest, TheEntryCheckGives3214WithTheLibrarysText) {
  TraceCapture trace({CRITICAL});
  EXPECT_EQ(Ex2CheckResult(0xC8000230), 3214u);
  EXPECT_TRUE(trace.Contains("EX2: Mapped OS error 0xc8000230: No full backup has been taken yet"));
  // The largest value with both top bits clear comes back unchanged, as does the status 3213.
  EXPECT_EQ(Ex2CheckResult(0x3FFFFFFF), 0x3FFFFFFFu);
  EXPECT_EQ(Ex2CheckResult(3213), 3213u);
  EXPECT_EQ(Ex2CheckResult(0xC7AB0001), 3214u);
  EXPECT_TRUE(trace.Contains("EX2: Could not map OS error 0xc7ab0001"));
}

TEST_F(ResultMappingTest, DescriptionsComeFromTheLibraryOrAreUnknown) {
  TraceCapture trace({CRITICAL});
  char text[128];
  Ex2DescribeEseError(0xC8000230, text, sizeof(text));
  // The comparison is exact, so the two spaces at the end of the library's text belong to the
  // result.
  EXPECT_STREQ(text, "No full backup has been taken yet  ");
  Ex2DescribeEseError(0xC7AB0001, text, sizeof(text));
  EXPECT_STREQ(text, "EX2: Unknown Database error");
  EXPECT_TRUE(trace.Contains(
      "EX2: Microsoft Exchange Error Description [0xc7ab0001]: EX2: Unknown Database error"));
}

}  // namespace
