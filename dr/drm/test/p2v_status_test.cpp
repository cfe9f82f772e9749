// The P2V status: which storage drivers a virtual machine needs are there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dr/drm/y_server_info_manager.h"
#include "sup/core/global_data.h"
#include "sup/test/support/library_machine.h"
#include "sup/test/support/trace_capture.h"

namespace {

using TQ::DR::YServerInfoManager;

// Checks how the P2V status follows from four driver files in the System32\Drivers folder of a
// folder machine. SetUp puts the files in place, the tests take some or all away, and
// P2VStatusString turns the result of CheckP2VStatus into the text compared.
const char* const kDrivers[] = {"lsi_sas.sys", "intelide.sys", "pciide.sys", "atapi.sys"};

class P2VStatus : public LibrarySuite {
 protected:
  // Also called for each case inside a test: it accepts an existing folder and writes all four
  // files again, which undoes the removals of the case before.
  void SetUp() override {
    std::filesystem::create_directories(Drivers());
    for (const char* name : kDrivers) std::ofstream(Drivers() / name) << "driver";
  }
  static std::filesystem::path Drivers() {
    return LibraryMachine::root() / "C" / "Windows" / "System32" / "Drivers";
  }

  YServerInfoManager manager_;
};

struct Case {
  std::vector<const char*> missing;
  const char* status;
  size_t criticalLines;
};

TEST_F(P2VStatus, MissingDriversEachGiveALineAndMakeTheStatusAnError) {
  const std::vector<Case> cases = {
      {{}, "OK", 0}, {{"intelide.sys"}, "ERROR", 1}, {{"lsi_sas.sys", "atapi.sys"}, "ERROR", 2}};
  for (const Case& c : cases) {
    SetUp();
    for (const char* name : c.missing) std::filesystem::remove(Drivers() / name);
    TraceCapture trace({VAM});
    EXPECT_EQ(manager_.P2VStatusString(manager_.CheckP2VStatus()), c.status);
    size_t lines = 0;
    for (const std::string& text : trace.Texts())
      lines += text.find("Driver necessary for P2V does not exist: ") != std::string::npos;
    EXPECT_EQ(lines, c.criticalLines);
    EXPECT_EQ(trace.Contains("P2V status OK"), c.missing.empty());
  }
  // lsi_sas.sys and atapi.sys are still missing from the last case, so intelide.sys must get its
  // line with others absent too.
  std::filesystem::remove(Drivers() / "intelide.sys");
  TraceCapture trace;
  manager_.CheckP2VStatus();
  EXPECT_TRUE(trace.Contains(
      "Driver necessary for P2V does not exist: C:\\Windows\\System32\\Drivers\\intelide.sys"));
  EXPECT_EQ(manager_.P2VStatusString(static_cast<YServerInfoManager::P2V_STATUS>(7)), "ERROR");
}

TEST_F(P2VStatus, OlderWindowsIsUnsupportedWithoutTestingFiles) {
  std::filesystem::remove_all(Drivers());
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // The library is shared by the suite, so the version is put back right after the call.
  const uint32_t major = glb->osMajor, minor = glb->osMinor;
  glb->osMajor = 5;
  glb->osMinor = 2;
  TraceCapture trace;
  const auto status = manager_.CheckP2VStatus();
  glb->osMajor = major;
  glb->osMinor = minor;
  EXPECT_EQ(manager_.P2VStatusString(status), "UNSUPPORTED");
  // The whole folder is gone, so looking for the files would have traced missing drivers.
  EXPECT_TRUE(trace.Texts().empty());
}

}  // namespace
