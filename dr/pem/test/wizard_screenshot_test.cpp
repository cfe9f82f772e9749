// Pictures of the wizard's welcome, complete and error pages as the X
// server shows them (import -window), kept in the build's
// screenshots/wizard folder. Needs a display: CTest runs it under
// xvfb-run; elsewhere it is skipped.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <cstdlib>
#include <set>

#include "dr/pem/page_base.h"
#include "sup/test/support/shell_output.h"
#include "support/wizard_machine.h"

namespace {

using namespace wizard_test;

class WizardScreenshots : public WizardSuite {
 protected:
  static void SetUpTestSuite() {
    if (!getenv("DISPLAY")) return;
    StartWizard({"-drDebug"}, "xcb");
  }
  static void TearDownTestSuite() {
    if (main_) StopWizard();
  }
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
  }

  static fs::path Folder() {
    const fs::path folder = fs::path(KT_STAGE_DIR).parent_path() / "screenshots" / "wizard";
    fs::create_directories(folder);
    return folder;
  }

  // The window as the X server has it, after everything is painted.
  static fs::path Shoot(YMainWindow& window, const std::string& name) {
    window.repaint();
    QCoreApplication::processEvents();
    QGuiApplication::sync();
    const fs::path picture = Folder() / (name + ".png");
    fs::remove(picture);
    ShellOutput("import -window " + std::to_string(window.winId()) + " '" + picture.string() + "'");
    return picture;
  }
};

TEST_F(WizardScreenshots, WelcomeCompleteAndErrorPagesLookApart) {
  std::vector<fs::path> pictures;
  RunWizard([&](YMainWindow& window) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    pictures.push_back(Shoot(window, "welcome"));
    window.SetPageIndex(5);
    pictures.push_back(Shoot(window, "complete"));
    static_cast<YPageBase*>(window.GetCurrentPage())->ShowErrorPage();
    pictures.push_back(Shoot(window, "error"));
    window.m_pCancel->click();
  });
  std::set<std::string> sums;
  for (const fs::path& picture : pictures) {
    SCOPED_TRACE(picture.string());
    const QImage image(QString::fromStdString(picture.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(580, 458));
    sums.insert(ShellOutput("md5sum < '" + picture.string() + "'"));
  }
  EXPECT_EQ(sums.size(), 3u);
}

}  // namespace
