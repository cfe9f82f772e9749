// A failed start-up step: its text at CRITICAL, the earlier steps undone,
// 1619 returned and the fatal error set.
#include "dtb/service/startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "dtb/service/service_state.h"
#include "sup/config/path_map.h"
#include "sup/core/startup.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"
#include "sup/trace/message_text.h"

namespace {

// Runs the module's start with a database path that names a plain file, so that opening the
// database fails midway. The test then checks the returned status, the trace and the shared state,
// which must look as if the earlier steps had never run. The suite links the staged resource
// directory into the machine's tree before the test starts.
class StartupTest : public LibrarySuite {
 protected:
  static void SetUpTestSuite() {
    LibrarySuite::SetUpTestSuite();
    std::filesystem::create_directory_symlink(std::string(KT_STAGE_DIR) + "/resource",
                                              LibraryMachine::root() / "C" / "App" / "resource");
  }
};

TEST_F(StartupTest, ADatabasePathNamingAFileFailsTheOpenAndUndoesTheEarlierSteps) {
  std::ofstream(LibraryMachine::root() / "C" / "notadir") << "a file";
  ASSERT_EQ(SvcSetPathMap(PATHDATABASE, "C:\\notadir"), 0u);
  TraceCapture trace;
  _tagSYSINS instance = {};
  EXPECT_EQ(PrvDtbStart(&instance, 0), 1619u);
  EXPECT_EQ(SvcGetFatalError(), 1619u);
  // The fatal error outlives the call, so it is cleared for whatever runs next in this process.
  SvcSetFatalError(0);

  bool failed = false;
  for (const TraceCapture::Line& line : trace.Lines())
    if (line.text.find("Dtb: Failed to initialize PrvOpenDatabase() (") != std::string::npos) {
      failed = true;
      EXPECT_EQ(line.prefix, "CRITICAL") << line.text;
    }
  EXPECT_TRUE(failed);
  // The steps after the failed one must not have been tried.
  EXPECT_FALSE(trace.Contains("PrvInitDatabaseLocks"));
  // Step 2 undone: no lock; step 1 undone: the catalog's texts unloaded.
  EXPECT_EQ(DtbState().lockHandle, 0u);
  const char* name = SvcGetMessagePtr(0x1E0001);
  EXPECT_TRUE(name == nullptr || strcmp(name, "catalog") != 0) << name;
  for (uint64_t file : DtbState().files) EXPECT_EQ(file, 0u);
}

}  // namespace
