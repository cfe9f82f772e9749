// Before Windows 6.0 the backup file cannot list a file's other names: it
// only notes that the file has them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/machine.h"
#include "sup++/win/y_backup_file.h"
#include "sup/core/startup.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

TEST(BackupFileOlderWindows, LinkedFileIsOnlyTraced) {
  LibraryMachine::Create("BackupFileOlderWindows");
  // Version 5.2 lies below 6.0. The file has to be written before ReloadMachine, and that has to
  // run before Start, for the library to start on the older Windows.
  std::ofstream(LibraryMachine::root() / "machine.ini")
      << "[windows]\nmajor=5\nminor=2\nbuild=3790\nplatformId=2\n";
  platform::ReloadMachine();
  ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  const auto dir = LibraryMachine::root() / "C" / "t";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "middle name.txt") << "m";
  // The second name sits in the same folder, so a working listing would give two paths. The count
  // of 1 below shows that the link was noticed but not followed.
  std::filesystem::create_hard_link(dir / "middle name.txt", dir / "Zeta name.txt");
  {
    TraceCapture trace{BKP_FILE};
    TQ::YBackupFile file(1, TQ::YString("C:\\t\\middle name.txt"), 0x10);
    EXPECT_TRUE(trace.Contains("Hardlink detected C:\\t\\middle name.txt"));
    EXPECT_EQ(file.GetPathCount(), 1u);
  }
  // Takes the same flags as the start.
  SvcDeinitialize(kFlags);
  LibraryMachine::Remove();
}

}  // namespace
