// A library machine for the GUI toolkit's tests: the library started,
// the staged catalogues of the toolkit linked into the application tree,
// and Qt on its offscreen platform.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sup++/core/y_main.h"
#include "sup/test/support/library_machine.h"
#include "ui/gui/gui_application.h"

// Links the staged catalogue "kt<name>.msg" into the machine's resource
// folder (C:\App\resource).
inline void LinkStagedCatalogue(const std::string& name) {
  const std::filesystem::path resource = LibraryMachine::root() / "C" / "App" / "resource";
  std::filesystem::create_directories(resource);
  std::error_code ignored;
  std::filesystem::create_symlink(std::string(KT_STAGE_DIR) + "/resource/kt" + name + ".msg",
                                  resource / ("kt" + name + ".msg"), ignored);
}

// A main object over a fixed argument vector, for the Qt application.
class GuiTestMain : public TQ::YMain {
 public:
  GuiTestMain() : TQ::YMain(1, Argv()) {}
  void Run() override {}

 private:
  static char** Argv() {
    static std::string program = "ktgui_test";
    static char* argv[] = {&program[0], nullptr};
    return argv;
  }
};

class GuiTestApp : public YGuiApplication {
 public:
  explicit GuiTestApp(TQ::YMain& main) : YGuiApplication(main) {}
  int Run() override { return 0; }
};

// A suite on one library start in a machine named after it, on the
// offscreen platform; MakeApp builds the application with the toolkit's
// catalogue (Qt has one application per process: suites of a file make
// theirs one after another).
class GuiSuite : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlags = SVC_INIT_BASIC_SERVICES | SVC_INIT_CONSOLE_HANDLED;

  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    ASSERT_EQ(LibraryMachine::Start(kFlags), 0u);
  }
  static void TearDownTestSuite() {
    app_.reset();
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  static void MakeApp() {
    LinkStagedCatalogue("xxxgui");
    app_ = std::make_unique<GuiTestApp>(main_);
  }

  static inline GuiTestMain main_;
  static inline std::unique_ptr<GuiTestApp> app_;
};

// Runs answer on the next modal box once the event loop shows one, so that
// a test reads and closes a box that a call under test opens and waits on.
inline void AnswerNextMessageBox(std::function<void(QMessageBox*)> answer) {
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    answer(box);
  });
  poll->start(0);
}
