// Free space of a path's volume, and the code page conversions beside it.
#include "sup/osd/osd_disk_space.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/disk_space.h"
#include "platform/machine.h"
#include "platform/types.h"
#include "sup/core/status.h"
#include "sup/osd/osd_code_page.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_table.h"
#include "sup/winext/win_ext_volume.h"
#include "support/trace_capture.h"

namespace {

namespace fs = std::filesystem;

// The fake volume's free bytes, set by a test before it asks.
uint64_t g_reported = 0;
std::string g_asked;

// Stands in for the host's free space query: notes which host path was asked for and reports
// g_reported, so the tests control both ends of the call.
uint32_t FakeQuery(const std::string& hostPath, uint64_t* bytes) {
  g_asked = hostPath;
  *bytes = g_reported;
  return ERROR_SUCCESS;
}

class DiskSpaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps the trees of parallel test runs apart.
    root_ = fs::temp_directory_path() / ("disk_space_test_" + std::to_string(getpid()));
    fs::create_directories(root_ / "C" / "data");
    // The variable has to be set before the reload, which is what makes the new tree count.
    setenv("KT_MACHINE", root_.c_str(), 1);
    platform::ReloadMachine();
    // The volume path query calls kernel32 through the entry-point table.
    PrvImportExtTable();
  }
  static void TearDownTestSuite() {
    PrvUnimportExtTable();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Takes FakeQuery out after each test; otherwise RealVolumeReportsSomething could be answered
  // from g_reported.
  void TearDown() override { platform::SetFreeSpaceQuery(nullptr); }

  static fs::path root_;
};

fs::path DiskSpaceTest::root_;

TEST_F(DiskSpaceTest, FreeBytesBecomeMebibytesCappedAt32Bits) {
  // Division by 1 MiB rounds down, so one byte less than 1 MiB gives 0. 8 TiB is 2^43 bytes, or
  // 2^23 = 8388608 MiB. 5 PiB would be 5368709120 MiB, above 4294967295, and is capped instead of
  // wrapping.
  struct Row {
    uint64_t bytes;
    uint32_t mebibytes;
  } const rows[] = {
      {0, 0},
      {(1ull << 20) - 1, 0},
      {3ull << 20, 3},
      {8ull << 40, 8388608},  // 8 TiB
      {0xFFFFFFFFull << 20, 0xFFFFFFFF},
      {5ull << 50, 0xFFFFFFFF},  // 5 PiB does not fit
  };
  platform::SetFreeSpaceQuery(FakeQuery);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    g_reported = row.bytes;
    // Starts at 1 so that the rows expecting 0 prove the value was written.
    uint32_t mebibytes = 1;
    ASSERT_EQ(OsdGetDiskFreeSpace("C:\\data\\file.txt", &mebibytes), 0u);
    EXPECT_EQ(mebibytes, row.mebibytes);
  }
}

TEST_F(DiskSpaceTest, TheVolumeOfThePathIsAsked) {
  char mount[16];
  ASSERT_EQ(SvcExtGetVolumePathName("C:\\data\\file.txt", sizeof mount, mount), 0u);
  EXPECT_STREQ(mount, "C:\\");
  // "C:\" needs four bytes with its terminator; three are refused with 123, and the buffer is
  // emptied rather than left with the earlier text.
  EXPECT_EQ(SvcExtGetVolumePathName("C:\\data", 3, mount), 123u);
  EXPECT_STREQ(mount, "");

  platform::SetFreeSpaceQuery(FakeQuery);
  uint32_t mebibytes = 0;
  // Drive and folder are written in another case than on the host, and the query still gets the
  // volume's root, not the folder of the file.
  ASSERT_EQ(OsdGetDiskFreeSpace("c:\\DATA\\file.txt", &mebibytes), 0u);
  EXPECT_EQ(fs::path(g_asked), root_ / "C");
}

TEST_F(DiskSpaceTest, RealVolumeReportsSomething) {
  uint32_t mebibytes = 0;
  ASSERT_EQ(OsdGetDiskFreeSpace("C:\\data", &mebibytes), 0u);
  EXPECT_GT(mebibytes, 0u);
}

TEST_F(DiskSpaceTest, PathOnNoVolumeIsTracedAndMapped) {
  TraceCapture trace({CRITICAL});
  // The 7 shows that a failure clears the output. The Win32 error 3 appears in the trace, while
  // the caller gets 15.
  uint32_t mebibytes = 7;
  EXPECT_EQ(OsdGetDiskFreeSpace("Q:\\nowhere\\file", &mebibytes), 15u);  // path not found
  EXPECT_EQ(mebibytes, 0u);
  EXPECT_TRUE(trace.Contains("Sup: Failed to get disk free space (LastError: 3)"));
}

TEST(OsdCodePage, ConversionsThatDoNotFitGive36AndAnEmptyText) {
  const char16_t wide[] = u"caf\u00e9";
  // The text needs five units with its terminator, so eight are enough and four are not. The x
  // filling makes a missing terminator show up in the comparisons.
  unsigned char narrow[8] = "xxxxxxx";
  ASSERT_EQ(OsdUtf16ToMbcs(narrow, wide, sizeof narrow), 0u);
  EXPECT_STREQ(reinterpret_cast<char*>(narrow), "caf\xE9");
  char16_t back[8] = u"xxxxxxx";
  ASSERT_EQ(OsdMbcsToUtf16(back, narrow, 8), 0u);
  EXPECT_EQ(std::u16string(back), std::u16string(wide));

  unsigned char small[4] = "xxx";
  EXPECT_EQ(OsdUtf16ToMbcs(small, wide, sizeof small), SVC_BAD_ARGUMENT);
  EXPECT_EQ(small[0], 0);
  char16_t smallWide[4] = u"xxx";
  EXPECT_EQ(OsdMbcsToUtf16(smallWide, narrow, 4), SVC_BAD_ARGUMENT);
  EXPECT_EQ(smallWide[0], 0);
}

}  // namespace
