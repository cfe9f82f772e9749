// The host tree seen as drive Z:.
#include "platform/host_path.h"

#include <gtest/gtest.h>

namespace {

TEST(HostPathTest, HostAndWindowsFormsMapBothWays) {
  // Doubled and trailing slashes vanish, but the root keeps its backslash.
  struct {
    const char* host;
    const char* windows;
  } const rows[] = {
      {"/", "Z:\\"},
      {"/a/b", "Z:\\a\\b"},
      {"/a/b/", "Z:\\a\\b"},
      {"/a//b", "Z:\\a\\b"},
  };
  for (const auto& row : rows) EXPECT_EQ(platform::HostToWindowsPath(row.host), row.windows);
  EXPECT_EQ(platform::WindowsToHostPath("Z:\\a\\b"), "/a/b");
  // The drive letter may have either case, and both kinds of slash separate names.
  EXPECT_EQ(platform::WindowsToHostPath("z:/a\\b\\"), "/a/b");
  EXPECT_EQ(platform::WindowsToHostPath("Z:"), "/");
  // Paths with no counterpart give an empty string: here another drive, next a relative host path.
  EXPECT_EQ(platform::WindowsToHostPath("C:\\a"), "");
  EXPECT_EQ(platform::HostToWindowsPath("relative/x"), "");
}

TEST(HostPathTest, ProgramPathBecomesAbsoluteWindowsForm) {
  EXPECT_EQ(platform::ProgramPathAsWindows("C:\\App\\x.exe"), "C:\\App\\x.exe");
  EXPECT_EQ(platform::ProgramPathAsWindows("/opt/app/bin/x"), "Z:\\opt\\app\\bin\\x");
  // A bare name tells no folder, so the running executable's own path is used.
  std::string self = platform::ProgramPathAsWindows("x");
  EXPECT_EQ(self, platform::HostToWindowsPath(platform::ExecutablePath()));
  EXPECT_EQ(self.rfind("Z:\\", 0), 0u);
}

}  // namespace
