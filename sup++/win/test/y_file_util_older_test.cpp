// TQ::YFileUtil on a machine that reports Windows 5.2 without kernel32's
// link-name search, and the work folder of the Windows volume.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include "platform/machine.h"
#include "platform/win_path.h"
#include "sup++/test/support/thrown.h"
#include "sup++/win/y_file_util.h"
#include "sup/test/support/library_machine.h"

namespace {

namespace U = TQ::YFileUtil;
using TQ::YString;

// Has its own machine, because the reported Windows version comes from the ini file and must be in
// place before the library starts.
class OlderWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("OlderWindows");
    // Version 5.2 is set together with the entry that takes FindFirstFileNameW out of kernel32, so
    // the link search has nothing to call.
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[windows]\nmajor=5\nminor=2\nbuild=3790\nplatformId=2\n"
           "[libraries]\nkernel32.dll=FindFirstFileNameW\n";
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;
};

TEST_F(OlderWindows, LinkNamesNeedTheSearchOfWindows6) {
  std::ofstream(LibraryMachine::root() / "C" / "f.txt") << "f";
  // The file exists, so the empty list and the 105 come from the lacking search and not from a
  // missing file, which would give 2.
  EXPECT_TRUE(U::GetHardlinkListNoException(YString("C:\\f.txt")).empty());
  EXPECT_EQ(Thrown([] { U::GetHardlinkList(YString("C:\\f.txt")); }).GetOriginalCcode(), 105u);
}

TEST_F(OlderWindows, WorkFoldersAreNewHiddenSystemFoldersInLowerCase) {
  std::filesystem::create_directories(LibraryMachine::root() / "C" / "Windows");
  std::string guidPath;
  // Work folders are named through the volume's GUID path and not through "C:\", so this is the
  // prefix to expect.
  ASSERT_TRUE(platform::VolumeGuidPath('C', &guidPath));
  const std::string first = U::GetTempFilePath();
  const std::string second = U::GetTempFilePath();
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(path.compare(0, guidPath.size(), guidPath), 0);
    // Cuts off the volume prefix and the closing backslash. What remains must be a GUID without
    // braces: 32 hex digits and 4 hyphens make 36 characters.
    const std::string name = path.substr(guidPath.size(), path.size() - guidPath.size() - 1);
    EXPECT_EQ(name.size(), 36u);
    EXPECT_EQ(name.find_first_of("ABCDEF{}"), std::string::npos);
    EXPECT_EQ(path.back(), '\\');
    EXPECT_TRUE(std::filesystem::is_directory(LibraryMachine::root() / "C" / name));
    // The mask leaves out other bits, such as the one for a directory, and requires both of these.
    EXPECT_EQ(U::GetFileAttributesW(YString(path.c_str())) &
                  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              uint32_t(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  }
}

}  // namespace
