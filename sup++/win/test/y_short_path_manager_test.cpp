// TQ::YShortPathManager on a machine that reports Windows 2000 (5.0):
// nothing is recorded there, so a commit sets and tries nothing.
#include "sup++/win/y_short_path_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/machine.h"
#include "sup++/win/y_file_util.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

using TQ::YString;

// Runs the library as Windows 5.0, a version set in machine.ini before the library starts, and
// checks that a path manager handed a short name leaves the file without one.
class Windows2000 : public LibrarySuite {
 protected:
  static void SetUpTestSuite() {
    LibraryMachine::Create("Windows2000");
    std::ofstream(LibraryMachine::root() / "machine.ini")
        << "[windows]\nmajor=5\nminor=0\nbuild=2195\nplatformId=2\n";
    platform::ReloadMachine();
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
};

TEST_F(Windows2000, NoShortNameIsRecorded) {
  std::ofstream(LibraryMachine::root() / "C" / "long file name.txt") << "x";
  const YString path("C:\\long file name.txt");
  TQ::YShortPathManager manager;
  manager.AddShortPath(path, YString("LONGFI~1.TXT"), 3);
  TraceCapture trace;
  manager.Commit(3);
  EXPECT_EQ(TQ::YFileUtil::GetShortFilePath(path), "");
  // An empty short name would also follow from an attempt that failed, so the trace has to show
  // that none was made.
  EXPECT_FALSE(trace.Contains("Failed to set short file name "));
}

}  // namespace
