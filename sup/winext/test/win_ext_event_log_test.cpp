// Event-log alerts, the service message and the crash-dump filter of a
// started library.
#include "sup/winext/win_ext_event_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/event_log.h"
#include "platform/win_path.h"
#include "sup/config/path_map.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/trace/message_catalogue.h"
#include "sup/trace/message_text.h"
#include "sup/winext/win_ext_dump.h"

namespace {

// Checks what a started library leaves outside the process: records in the machine's event log
// file and a dump in the log directory. The machine is made once for the suite, with the resource
// link and the log directory in place before the library starts. Refusals set by a test are shared
// state, so TearDown clears them before the next test. Records reads the log file anew on every
// call, one line per record, and the tests compare counts from before and after a call.
class EventLogTest : public LibrarySuite {
 protected:
  // The staged catalogues and a log directory, as an installed tree has.
  static void SetUpTestSuite() {
    LibraryMachine::Create("EventLogTest");
    const std::filesystem::path app = LibraryMachine::root() / "C" / "App";
    std::filesystem::create_symlink(std::string(KT_STAGE_DIR) + "/resource", app / "resource");
    std::filesystem::create_directories(app / "log");
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  void TearDown() override { platform::SetEventLogRefusal(0, 0); }

  static std::vector<std::string> Records() {
    std::vector<std::string> lines;
    std::ifstream in(LibraryMachine::root() / "eventlog");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(EventLogTest, ServiceMessageAppendsOneErrorRecord) {
  SvcLoadMessage(30, "xxxdtb");
  // Other tests of the suite write to the same log file, so the growth is measured and not the
  // total.
  const size_t before = Records().size();
  EXPECT_EQ(SvcExtLogServiceMessage(0, 36), 0u);
  const std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), before + 1);
  // The fields up to the text are compared as a prefix; the status number 36 is then looked for in
  // the remaining text.
  const std::string expected = std::string(SvcGetMessagePtr(0x280004)) + "\t1\t0xC0020001\t0\t";
  EXPECT_EQ(records.back().compare(0, expected.size(), expected), 0) << records.back();
  EXPECT_NE(records.back().find("error 36: "), std::string::npos) << records.back();
  SvcUnloadMessage(30);
}

TEST_F(EventLogTest, RefusalsAreTracedAndOnlyTheRegistrationFails) {
  TraceCapture trace({OSEVNT});
  // The first number refuses the registration, the second the report. A refused registration gives
  // status 99, while a refused report is traced and still gives 0.
  platform::SetEventLogRefusal(5, 0);
  const size_t before = Records().size();
  EXPECT_EQ(SvcExtLogAlertEvent(0, 1, 7, "text"), 99u);
  EXPECT_TRUE(trace.Contains("Osd: Failed to register event source (5)"));
  platform::SetEventLogRefusal(0, 5);
  EXPECT_EQ(SvcExtLogAlertEvent(0, 1, 7, "text"), 0u);
  bool reported = false;
  for (const std::string& text : trace.Texts())
    if (text == "Osd: Failed to log alert event (5") reported = true;
  EXPECT_TRUE(reported);
  EXPECT_EQ(Records().size(), before);
}

TEST_F(EventLogTest, DumpFilterWritesTheTraceDumpInTheLogDirectory) {
  char path[4096] = "";
  ASSERT_EQ(SvcGetPathName(7, "kttrace.dmp", sizeof path, path), 0u);
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = 0xC0000005;
  EXCEPTION_POINTERS pointers = {&record, nullptr};
  EXPECT_EQ(SvcExtExceptionHandler(&pointers), 1u);
  std::string host;
  ASSERT_EQ(platform::ToHostPath(path, &host), 0u);
  struct stat st;
  ASSERT_EQ(stat(host.c_str(), &st), 0) << host;
  // The mask drops the file type bits, so this demands read and write for the owner and nothing
  // for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 0);
}

}  // namespace
