// The disaster-recovery object in process: its own context, the model
// collected at initialisation and the serverInfo element its object XML
// ends with; its restore open only in the recovery environment, and the
// close's server-info file, drivers and wait on a machine whose X: is the
// WinPE drive, with a recording drvload.exe on the PATH that plays the
// recovery wizard.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/dr/y_dr_object.h"
#include "ods++/server/vam/dr/y_dr_object_context.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/pieces/y_pieces_restore_manager.h"
#include "sup++/test/support/thrown.h"
#include "sup++/thread/y_event.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace {

namespace fs = std::filesystem;

class DrObjectTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    SetOsVersion(6, 1);
    scope_.manager().Initialize();
    auto state = scope_.manager().GetRootContainer()->FindObject(TQ::YString("System State"));
    ASSERT_NE(state, nullptr);
    object_ = std::dynamic_pointer_cast<YDrObject>(state->FindObject("Disaster Recovery"));
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    object_.reset();
    scope_.manager().Deinitialize();
    VamSuite::TearDown();
  }

  ManagerScope scope_;
  std::shared_ptr<YDrObject> object_;
  YJobContextBase job_{nullptr, YJobContextBase::INIT_LEVEL_BACKUP};
};

TEST_F(DrObjectTest, TheObjectXmlEndsWithTheModelCollectedAtInitialisation) {
  auto context = object_->CreateObjectContext(&job_);
  auto* dr = dynamic_cast<YDrObjectContext*>(context.get());
  ASSERT_NE(dr, nullptr);
  EXPECT_EQ(dr->m_serverInfo.GetVersion(), "1.0");

  object_->BackupInitialize(context);
  EXPECT_EQ(dr->m_serverInfo.GetSystemRoot(), "C:\\Windows");
  EXPECT_EQ(dr->m_serverInfo.GetP2VStatus(), "ERROR");  // no driver files on this machine
  EXPECT_TRUE(context->m_filesToBackup.empty());

  context->SetObjectXml("<Object name=\"Disaster Recovery\" />");
  object_->PopulateObjectXml(context);
  const TiXmlElement* root = context->m_objectXml.RootElement();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->LastChild(), nullptr);
  EXPECT_STREQ(root->LastChild()->Value(), "serverInfo");
  EXPECT_NE(root->FirstChildElement("ObjectPath"), nullptr);
  EXPECT_STREQ(root->LastChild()->ToElement()->Attribute("systemRoot"), "C:\\Windows");
}

TEST_F(DrObjectTest, AContextThatWasNotInitialisedWritesAnEmptyModel) {
  auto context = object_->CreateObjectContext(&job_);
  context->SetObjectXml("<Object />");
  object_->PopulateObjectXml(context);
  const TiXmlElement* info = context->m_objectXml.RootElement()->FirstChildElement("serverInfo");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->Attribute("systemRoot"), "");
  EXPECT_EQ(info->FirstChild(), nullptr);
  // Without a root element nothing is written, and nothing fails.
  context->SetObjectXml("");
  object_->PopulateObjectXml(context);
  EXPECT_EQ(context->m_objectXml.RootElement(), nullptr);
}

const char kServerInfoXml[] =
    "<Object name=\"Disaster Recovery\"><ObjectPath /><serverInfo systemRoot=\"C:\\Windows\">"
    "<disk index=\"0\" /></serverInfo></Object>";

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class DrObjectRestoreTest : public DrObjectTest {
 protected:
  void SetUp() override {
    DrObjectTest::SetUp();
    const fs::path root = LibraryMachine::root();
    std::ofstream(root / "machine.ini", std::ios::app) << "[drives]\nC=C\nX=X\n";
    platform::ReloadMachine();
    fs::remove_all(root / "X");
    fs::create_directories(root / "X");
    fs::remove_all(root / "bin");
    fs::create_directories(root / "bin");
    // drvload: each argument a line in drvload.log; the first call takes
    // the server-info file away as the wizard does, after copying it; a
    // path ending in c.inf fails.
    const fs::path tool = root / "bin" / "drvload.exe";
    const std::string info = (root / "X" / "ServerInfo" / "serverinfo.xml").string();
    std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                        << (root / "drvload.log").string() << "'\n"
                        << "if [ -n \"$KT_WIZARD\" ] && [ -f '" << info << "' ]; then cp '" << info
                        << "' '" << (root / "taken.xml").string() << "'; rm '" << info
                        << "'; fi\ncase \"$1\" in *c.inf) exit 7;; esac\nexit 0\n";
    chmod(tool.c_str(), 0755);
    fs::remove(root / "drvload.log");
    fs::remove(root / "taken.xml");
    savedPath_ = getenv("PATH");
    setenv("PATH", ((root / "bin").string() + ":" + savedPath_).c_str(), 1);
    setenv("KT_WIZARD", "1", 1);
  }
  void TearDown() override {
    SvcGetGlobalDataEx()->flags &= ~uint32_t{SVC_INIT_WINPE};
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("KT_WIZARD");
    DrObjectTest::TearDown();
  }

  // Both forms the builds look at: the mode of the process-global object
  // and the start-up flag.
  static void EnterWinpe() {
    SvcGetGlobal()->GetWinpeUtil().SetWinpeMode();
    SvcGetGlobalDataEx()->flags |= SVC_INIT_WINPE;
  }

  // A context as CreateObjectContext makes it, for an object the job has
  // not selected.
  YObjectBase::Context NewContext() {
    return std::make_shared<YDrObjectContext>(object_, &restore_);
  }
  // An open restore of the object with the object XML as if it had come
  // back from the server, its data ended.
  YObjectBase::Context Open(const std::string& objectXml) {
    YObjectBase::Context context = NewContext();
    context->SetObjectXml(objectXml.c_str());
    object_->RestoreOpen(context, "Srv", "");
    context->m_piecesManager.Cast<YPiecesRestoreManager>()->SignalEndOfData();
    return context;
  }

  static void MakeDrivers() {
    const fs::path drivers = LibraryMachine::root() / "X" / "Drivers";
    for (const char* file : {"a/a.inf", "My Drv/b.inf", "c.inf", "readme.txt"}) {
      fs::create_directories((drivers / file).parent_path());
      std::ofstream(drivers / file) << file;
    }
  }
  static std::vector<std::string> LoadedDrivers() {
    std::vector<std::string> lines;
    std::istringstream log(Slurp(LibraryMachine::root() / "drvload.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  YJobContextBase restore_{nullptr, YJobContextBase::INIT_LEVEL_RESTORE};
  std::string savedPath_;
};

TEST_F(DrObjectRestoreTest, TheOpenNeedsTheRecoveryEnvironmentAsTheBuildTellsIt) {
  EXPECT_EQ(object_->GetRestoreOrder(), 1u);
  const auto refused = [&] {
    YObjectBase::Context context = NewContext();
    TraceCapture trace;
    const TQ::YError error = Thrown([&] { object_->RestoreOpen(context, "Srv", ""); });
    EXPECT_EQ(error.GetCcode(), 105u);
    EXPECT_TRUE(trace.Contains("Can't restore DR in non-pe mode"));
    EXPECT_FALSE(context->m_isOpen);
  };
  refused();
  // The older builds ask the start-up flag, 6.0 and later the WinPE mode.
#if KT_VAM_WINVER >= 0x600
  SvcGetGlobalDataEx()->flags |= SVC_INIT_WINPE;
  refused();
  SvcGetGlobal()->GetWinpeUtil().SetWinpeMode();
#else
  SvcGetGlobal()->GetWinpeUtil().SetWinpeMode();
  refused();
  SvcGetGlobalDataEx()->flags |= SVC_INIT_WINPE;
#endif
  TraceCapture trace({DR_TRACE});
  auto context = Open("<Object />");
  EXPECT_TRUE(context->m_isOpen);
  EXPECT_TRUE(trace.Contains("Redirecting all paths to X:\\"));
  uint32_t status = 0;
  object_->RestoreClose_Fail(context, status);
}

TEST_F(DrObjectRestoreTest, TheCloseWritesTheServerInfoLoadsEachDriverAndWaitsForTheWizard) {
  EnterWinpe();
  MakeDrivers();
  auto context = Open(kServerInfoXml);
  TraceCapture trace({DR_TRACE});
  uint32_t status = 0;
  object_->RestoreClose_Successful(context, status);
  EXPECT_EQ(status, 2u);
  // Each driver once, its path one argument; the failing one is traced
  // and the others still load.
  EXPECT_EQ(LoadedDrivers(),
            (std::vector<std::string>{"X:\\Drivers\\My Drv\\b.inf", "X:\\Drivers\\a\\a.inf",
                                      "X:\\Drivers\\c.inf"}));
  EXPECT_TRUE(trace.Contains("Failed to load driver X:\\Drivers\\c.inf "));
  EXPECT_TRUE(trace.Contains("Successfully loaded driver X:\\Drivers\\a\\a.inf"));
  // The file the wizard took: the element's string form and one 0 byte.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<serverInfo systemRoot=\"C:\\Windows\">\n"
      "\t<disk index=\"0\" />\n</serverInfo>\n";
  EXPECT_EQ(Slurp(LibraryMachine::root() / "taken.xml"), expected + std::string(1, '\0'));
  EXPECT_TRUE(trace.Contains("Saving server info to X:\\ServerInfo\\serverinfo.xml"));
}

TEST_F(DrObjectRestoreTest, WithoutServerInfoTheCloseFailsBeforeWritingAnything) {
  EnterWinpe();
  MakeDrivers();
  for (const char* xml : {"<Object name=\"Disaster Recovery\" />", "<Object><other /></Object>"}) {
    auto context = Open(xml);
    TraceCapture trace;
    uint32_t status = 0;
    const TQ::YError error = Thrown([&] { object_->RestoreClose_Successful(context, status); });
    EXPECT_EQ(error.GetCcode(), 64u) << xml;
    EXPECT_TRUE(trace.Contains("No serverInfo element in object XML")) << xml;
    EXPECT_FALSE(fs::exists(LibraryMachine::root() / "X" / "ServerInfo")) << xml;
    EXPECT_FALSE(fs::exists(LibraryMachine::root() / "drvload.log")) << xml;
  }
}

TEST_F(DrObjectRestoreTest, ACancelledJobEndsTheWait) {
  EnterWinpe();
  unsetenv("KT_WIZARD");  // nobody takes the file
  auto context = Open(kServerInfoXml);
  restore_.Cancel();
  uint32_t status = 0;
  EXPECT_EQ(Thrown([&] { object_->RestoreClose_Successful(context, status); }).GetCcode(), 66u);
  EXPECT_TRUE(fs::exists(LibraryMachine::root() / "X" / "ServerInfo" / "serverinfo.xml"));
}

TEST_F(DrObjectRestoreTest, LosingTheClosingConnectionEndsTheWait) {
  EnterWinpe();
  unsetenv("KT_WIZARD");  // nobody takes the file
  auto context = Open(kServerInfoXml);
  const uint64_t connection = 0x7700000042ull;
  context->m_closeConnection = connection;
  std::atomic<uint32_t> code{0};
  std::atomic<bool> done{false};
  std::thread close([&] {
    uint32_t status = 0;
    code = ThrownCode([&] { object_->RestoreClose_Successful(context, status); });
    done = true;
  });
  // Raised until the wait, once begun, takes it.
  while (!done) {
    TQ::YEvent::Raise(0x3000F, TQ::YVariant(connection), TQ::YVariant(uint32_t{0}));
    std::this_thread::yield();
  }
  close.join();
  EXPECT_EQ(code, 66u);
  EXPECT_TRUE(fs::exists(LibraryMachine::root() / "X" / "ServerInfo" / "serverinfo.xml"));
}

}  // namespace
