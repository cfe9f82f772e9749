// Pictures of the installer's pages as the X server shows them (import
// -window), kept in the build's screenshots/installer folder, and the
// staged program's window on the display. Needs a display: CTest runs it
// under xvfb-run; elsewhere it is skipped.
#include <gtest/gtest.h>
#include <signal.h>

#include "sup/test/support/shell_output.h"
#include "sup/winext/process_helpers.h"
#include "sup/winext/win_ext_service.h"
#include "support/installer_machine.h"
#include "svc/test/support/host_process.h"
#include "ui/gin/error_page.h"
#include "ui/gin/eula_page.h"
#include "ui/gin/gin_catalogue.h"
#include "ui/gin/path_discovery_page.h"
#include "ui/gin/progress_page.h"
#include "ui/gui/test/support/screenshots.h"

namespace {

using namespace installer_test;

class InstallerScreenshots : public InstallerSuite {
 protected:
  static void SetUpTestSuite() {
    started_ = getenv("DISPLAY") != nullptr;
    if (started_) StartInstaller({}, "xcb");
  }
  static void TearDownTestSuite() {
    if (started_) StopInstaller();
  }
  static inline bool started_ = false;
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
    InstallerSuite::SetUp();
  }

  static fs::path Shoot(QWidget& window, const std::string& name) {
    return ShootWindow(window, "installer", name);
  }
};

TEST_F(InstallerScreenshots, EveryPageLooksApart) {
  const std::string sleeper = "ktgss" + std::to_string(getpid());
  fs::copy_file("/bin/sleep", Root() / "C" / sleeper, fs::copy_options::overwrite_existing);
  std::vector<fs::path> pictures;

  RunWizard([&](YMainWindow& window) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    pictures.push_back(Shoot(window, "licence"));
    Current<YEulaPage>(window)->m_pAgreeCheckBox->click();
    window.m_pNext->click();
    pictures.push_back(Shoot(window, "path-not-installed"));
    window.m_pNext->click();
    ASSERT_TRUE(WaitFor([&] { return window.m_pCancel->text() == T(GIN_FINISH_TEXT); }));
    pictures.push_back(Shoot(window, "completion"));
    window.m_pCancel->click();
  });

  // Installed now: the path page's choice, then a run held by a start
  // rule for the progress page, cancelled into the error page.
  Script(std::string(kScript).replace(strlen("[install]\n"), 0,
                                      "process=start,C:\\" + sleeper + " 600\n"));
  RecordProduct(1);
  RunWizard([&](YMainWindow& window) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    pictures.push_back(Shoot(window, "path-installed"));
    Current<YPathDiscoveryPage>(window)->m_pOptionInstallUpgrade->click();
    window.m_pNext->click();
    ASSERT_TRUE(WaitFor([&] {
      return SvcExtFindProcessByName(sleeper.c_str(), 0, nullptr) == 1 &&
             !Current<YProgressPage>(window)->m_pCurrentFile->text().isEmpty();
    }));
    pictures.push_back(Shoot(window, "progress"));
    window.m_pCancel->click();
    ASSERT_NE(Current<YErrorPage>(window), nullptr);
    pictures.push_back(Shoot(window, "error"));
    window.m_pCancel->click();
  });
  SvcKillProcess(sleeper.c_str(), 0);

  EXPECT_EQ(DistinctPictures(pictures, QSize(580, 458)), 6u);
}

TEST_F(InstallerScreenshots, StagedProgramOpensItsWindowOnTheDisplay) {
  // This process's windows go with its application first: the window
  // found is the staged program's.
  const std::string title = T(GIN_WINDOW_TITLE).toStdString();
  main_.reset();
  auto shown = [&] {
    return ShellOutput("xwininfo -root -tree").find("\"" + title + "\"") != std::string::npos;
  };
  ASSERT_FALSE(shown());
  // The staged program, from the staged tree as its media, in this
  // machine.
  HostProcess program(std::string(KT_STAGE_DIR) + "/win/x86_64/ktwingin", {}, Root().string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!shown() && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_TRUE(shown()) << program.output();
  kill(program.pid(), SIGKILL);
  program.WaitForExit();
}

}  // namespace
