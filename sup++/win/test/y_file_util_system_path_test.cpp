// The system form of a path, without a started library: no global object,
// one made without start-up, and one in WinPE mode.
#include <gtest/gtest.h>

#include <string>

#include "platform/test/support/temp_machine.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_file_util.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/test/support/test_global.h"

namespace {

class SystemPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
  }
  void TearDown() override {
    global_.Set(false);
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }

  // The system form as a failed GetFileAttributesW reports it.
  static std::string Reported(const std::string& path) {
    return Thrown([&] { TQ::YFileUtil::GetFileAttributesW(TQ::YString(path.c_str())); })
        .GetInfo()
        .GetString();
  }

  TempMachine machine_;
  TestGlobal global_;
};

TEST_F(SystemPath, PrefixOnlyWhileTheGlobalObjectExistsOutsideWinpe) {
  struct Row {
    const char* path;
    const char* withGlobal;
  };
  const Row rows[] = {
      {"C:\\a", "\\\\?\\C:\\a"},
      {"a\\b", "\\\\?\\a\\b"},
      {"\\\\?\\C:\\a", "\\\\?\\C:\\a"},
      {"\\\\srv\\share\\x", "\\\\srv\\share\\x"},
      {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive0"},
      {"", ""},
      {"a", "a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(TQ::YFileUtil::MakeSystemPath(TQ::YString(row.path)), row.path);
  }
  global_.Set(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(TQ::YFileUtil::MakeSystemPath(TQ::YString(row.path)), row.withGlobal);
  }
  EXPECT_EQ(Reported("C:\\missing\\a"), "\\\\?\\C:\\missing\\a");
  EXPECT_EQ(Reported("missing\\b"), "\\\\?\\missing\\b");

  // WinPE mode is read at each call: the restore map gives the path (the
  // empty map: below the WinPE boot volume X:).
  global_.get()->GetWinpeUtil().SetWinpeMode();
  EXPECT_EQ(TQ::YFileUtil::MakeSystemPath(TQ::YString("C:\\a")), "X:\\a");
  EXPECT_EQ(Reported("C:\\missing\\a"), "X:\\missing\\a");
}

}  // namespace
