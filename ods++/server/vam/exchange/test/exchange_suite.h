// The Exchange 2010 machine of scripts/app-machine, started in process
// with the managed-code module beside the program, a backup job and
// containers made by hand below the root.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/exchange/y_exc_container.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "ods++/server/vam/factory/y_root_container.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "ods++/server/vam/test/support/vam_suite.h"
#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_registry.h"
#include "sup/core/global_objects.h"
#include "sup/test/support/trace_file.h"
#include "support/object_tree.h"

// The fixture builds a simulated Exchange machine on disk for each test, starts the library on it
// and opens a manager and a backup job; TearDown undoes this in reverse. Everything on disk hangs
// below LibraryMachine::root(), where the scripted shell also leaves its record of commands. Tests
// then build their own objects, first a container with MakeContainer, then databases below it with
// AddChild. The machine and its links must be complete before the library starts, and the manager
// exists only after that.
inline constexpr char kExchangeWriter[] = "76FE1AC4-15F7-4BCD-987E-8E1ACB462FB7";

// The status code a step raises, 0 when it returns.
inline uint32_t CodeOf(const std::function<void()>& step) {
  // Only a YError is turned into a code; any other exception passes through and fails the test.
  try {
    step();
  } catch (const TQ::YError& error) {
    return error.GetOriginalCcode();
  }
  return 0;
}

class ExchangeSuite : public ::testing::Test {
 protected:
  // Start and SvcDeinitialize get the same flags, so what was started is also what is shut down.
  static constexpr uint32_t kFlags =
      SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER | SVC_INIT_DRIVER_MANAGER;

  void SetUp() override {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The error output is merged into the normal output so that a failing script shows its reason
    // in the assertion.
    const Shell made = RunShell(std::string(KT_SOURCE_DIR) + "/scripts/app-machine '" +
                                LibraryMachine::root().string() + "' exchange2010 2>&1");
    ASSERT_EQ(made.code, 0) << made.out;
    platform::ReloadMachine();
    const std::filesystem::path app = LibraryMachine::root() / "C" / "App";
    std::filesystem::create_symlink(std::string(KT_STAGE_DIR) + "/win/x86_64/ktwinmgd.so",
                                    app / "win" / "x86_64" / "ktwinmgd.so");
    std::filesystem::create_directories(app / "resource");
    std::filesystem::create_directories(app / "log");
    for (const char* catalogue : {"ktxxxerr.msg", "ktxxxsup.msg"})
      std::filesystem::create_symlink(std::string(KT_STAGE_DIR) + "/resource/" + catalogue,
                                      app / "resource" / catalogue);
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
    // Set only after a successful start; when an earlier step fails, TearDown leaves out the calls
    // that need a running library.
    started_ = true;
    ASSERT_EQ(LoadVamMessages(), 0u);
    // Tests look for lines of the Exchange component in the trace, which are written only while
    // its tracing is on.
    SvcGetGlobalDataEx()->traceEnabled[VAM_EXCHANGE] = 1;
    scope_ = std::make_unique<ManagerScope>();
    scope_->manager().Initialize();
    job_ = std::make_unique<YJobContextBase>(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  }
  void TearDown() override {
    job_.reset();
    // The scope is missing when SetUp stopped early, hence the test. The job is released before
    // the manager it worked with.
    if (scope_) scope_->manager().Deinitialize();
    scope_.reset();
    if (started_) {
      SvcUnloadMessage(57);
      SvcDeinitialize(kFlags);
    }
    LibraryMachine::Remove();
  }

  static std::string Calls() {
    // When no command has run there is no file, and the result is an empty text.
    std::ifstream in(LibraryMachine::root() / "powershell.calls");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string TraceText() { return ReadTraceFile(); }
  static void DeleteKey(const char* path) {
    TQ::YRegistry registry;
    registry.DeleteKey(HKEY_LOCAL_MACHINE, TQ::YString(path));
  }

  // A container of the class with two database rows, both with or
  // without the per-object flag, under the root.
  template <typename Container>
  std::shared_ptr<Container> MakeContainer(bool perObject) {
    // The counter gives each container a display name of its own, so one test can hold several
    // below the root.
    auto record = std::make_shared<YObjectInfo>();
    record->m_className = "YExcContainer";
    record->m_classId = OBJINFO_CLASS_CONTAINER;
    record->m_writerId = TQ::YWinUtil::YWinGuid(TQ::YString(kExchangeWriter));
    record->m_displayName = ("Exchange Test " + std::to_string(++containers_)).c_str();
    // The order matters: AddChild copies the first row, and tests reach the public folder row as
    // the second.
    for (auto [name, sub] : {std::pair<const char*, uint16_t>{"YExcMBDBObject", 30},
                             std::pair<const char*, uint16_t>{"YExcPubFolderDBObject", 31}}) {
      auto row = std::make_shared<YObjectInfo>();
      row->m_className = name;
      row->m_classId = OBJINFO_CLASS_OBJECT;
      row->m_subclassId = sub;
      row->m_writerId = record->m_writerId;
      row->m_perObjectSnapshot = perObject ? 1 : 0;
      record->m_children.push_back(row);
    }
    // Below the root, which finds it for its children and tears it down.
    auto container = std::make_shared<Container>(scope_->manager().GetRootContainer(), record);
    scope_->manager().GetRootContainer()->AddObject(container);
    return container;
  }
  std::shared_ptr<YObject> AddChild(const std::shared_ptr<YExcContainer>& container,
                                    const char* name, bool perObject = true) {
    // The row is copied so that the flag set for one child does not change the container's row or
    // its other children.
    auto row = std::make_shared<YObjectInfo>(*container->GetObjectInfo()->m_children.front());
    row->m_perObjectSnapshot = perObject ? 1 : 0;
    auto child = scope_->factory().InstantiateObject(container, row, name);
    container->AddObject(child);
    return child;
  }
  bool started_ = false;
  int containers_ = 0;
  std::unique_ptr<ManagerScope> scope_;
  std::unique_ptr<YJobContextBase> job_;
};
