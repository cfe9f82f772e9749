// The program's own path in the Windows form the library sees.
#include "platform/program_path.h"

#include <gtest/gtest.h>

#include "platform/test/support/temp_machine.h"
#include "platform/win_path.h"

namespace {

TEST(ProgramPathTest, ArgumentZeroBecomesAnAbsoluteWindowsPath) {
  TempMachine machine;
  const struct {
    std::string argv0;
    std::string windows;
  } rows[] = {
      {"C:\\App\\x.exe", "C:\\App\\x.exe"},
      {"\\\\srv\\share\\x.exe", "\\\\srv\\share\\x.exe"},
      {"/opt/app//bin/x", "Z:\\opt\\app\\bin\\x"},
      {machine.c() + "/App/x", "C:\\App\\x"},  // inside a drive: that drive
  };
  for (const auto& row : rows)
    EXPECT_EQ(platform::ProgramPathAsWindows(row.argv0), row.windows) << row.argv0;

  // A relative argv[0] names the executable through its real path.
  std::string self = platform::ProgramPathAsWindows("x");
  EXPECT_EQ(self, platform::ToWindowsPath(platform::ExecutablePath()));
  std::string host;
  ASSERT_EQ(platform::ToHostPath(self, &host), 0u);
  EXPECT_EQ(host, platform::ExecutablePath());
}

}  // namespace
