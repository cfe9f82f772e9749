// Pictures of the wizard's pages and its progress dialog as the X server
// shows them (import -window), kept in the build's screenshots/wizard
// folder. Needs a display: CTest runs it under xvfb-run; elsewhere it is
// skipped.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <cstdlib>

#include "dr/pem/page_base.h"
#include "dr/pem/status_page.h"
#include "dr/pem/volume_select_page.h"
#include "sup++/test/support/disk_image_tools.h"
#include "support/modal_answers.h"
#include "support/netsh_machine.h"
#include "support/source_model.h"
#include "support/wizard_machine.h"
#include "ui/gui/test/support/screenshots.h"

namespace {

using namespace wizard_test;

// One wizard serves both tests, started by the suite's static set-up. Without a display that
// set-up returns before StartWizard, so main_ stays unset, the tear-down has nothing to stop and
// SetUp skips each test.
class WizardScreenshots : public WizardSuite {
 protected:
  static void SetUpTestSuite() {
    if (!getenv("DISPLAY")) return;
    // X: is the debug volume, where the server-info document lies; one
    // blank disk takes the volume page's source disk.
    StartWizard({"-drDebug", "-configuration.drDebugPath=X:\\"}, "xcb", [](const fs::path& root) {
      // The blank disk must be there before the wizard runs. Its 96 MiB exceed the 64 MiB given to
      // the source model in the second test.
      MakeEmptyImage(DiskImagePath(root.string(), 0), 96 * kMiB);
      return std::string("[disk0]\nimage=disk0.img\nbus=sata\n");
    });
  }
  static void TearDownTestSuite() {
    if (main_) StopWizard();
  }
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
  }

  static fs::path Shoot(QWidget& window, const std::string& name) {
    return ShootWindow(window, "wizard", name);
  }

  // Measures the saved file, not the widget. A file that cannot be read gives a null image, whose
  // size is 0 by 0, so the comparison fails.
  static QSize SizeOf(const fs::path& picture) {
    return QImage(QString::fromStdString(picture.string())).size();
  }
};

TEST_F(WizardScreenshots, WelcomeCompleteAndErrorPagesLookApart) {
  // Filled inside the callback and judged after it. A failed ASSERT in the callback leaves only
  // the callback, so the final check still runs on what was collected.
  std::vector<fs::path> pictures;
  RunWizard([&](YMainWindow& window) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    pictures.push_back(Shoot(window, "welcome"));
    window.SetPageIndex(5);
    pictures.push_back(Shoot(window, "complete"));
    static_cast<YPageBase*>(window.GetCurrentPage())->ShowErrorPage();
    pictures.push_back(Shoot(window, "error"));
    // Cancel on the error page closes the window, which lets RunWizard return.
    window.m_pCancel->click();
  });
  EXPECT_EQ(DistinctPictures(pictures, QSize(580, 458)), 3u);
}

TEST_F(WizardScreenshots, NetworkStatusVolumeAndRestorePagesAndTheProgressDialog) {
  // The sleep keeps the address step running for up to 600 seconds, so that the progress dialog
  // stays up long enough to be pictured.
  ScriptNetsh({{"interface|show|interface", Reply(AdapterList({"Eth 1"}))},
               {"interface|ip|set|*", "exec sleep 600"},
               {"*", Reply(AdapterAddresses(false, "10.0.0.5"))}});
  // Written before the volume page is shown, because that page reads the document when it loads.
  // The two volumes here are the two rows awaited below.
  SaveSourceModel(SourceModel({64 * kMiB}, {{"Windows", 0, true, true}, {"", 0, false, false}}),
                  "X:\\Serverinfo\\serverinfo.xml");
  std::vector<fs::path> pictures;
  fs::path dialog;
  RunWizard([&](YMainWindow& window) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.SetPageIndex(1);
    pictures.push_back(Shoot(window, "network"));

    // The progress dialog while netsh sets the address; then Cancel.
    ModalAnswers answers;
    // Must be in place before Next is clicked: the click returns only once the dialog has been
    // dealt with. Any widget but an exposed progress dialog is refused with false.
    answers.Then([&](QWidget* widget) {
      auto* progress = qobject_cast<YProgressDialog*>(widget);
      if (!progress || !QTest::qWaitForWindowExposed(progress)) return false;
      dialog = Shoot(*progress, "progress");
      progress->m_buttonBox->button(QDialogButtonBox::Cancel)->click();
      return true;
    });
    window.m_pNext->click();
    ASSERT_TRUE(answers.Done());

    // Set by hand, since the step that would have set the address was cancelled. It is the address
    // that the scripted netsh reply reports.
    window.m_ipAddress = "10.0.0.5";
    window.SetPageIndex(2);
    pictures.push_back(Shoot(window, "network-status"));

    // Holds no scripted answers and lives to the end of the callback, as the volume page can raise
    // an information box while it loads.
    ModalAnswers closesBoxes;
    window.SetPageIndex(3);
    auto& volumes = *static_cast<YVolumeSelectPage*>(window.GetCurrentPage());
    // The page fills its view from a timer after it is shown, so the rows are not there at once.
    // Mount paths are child rows and do not count as top-level ones.
    ASSERT_TRUE(QTest::qWaitFor([&] { return volumes.m_pVolumeView->topLevelItemCount() == 2; }));
    pictures.push_back(Shoot(window, "volumes"));

    window.SetPageIndex(4);
    auto& status = *static_cast<YStatusPage*>(window.GetCurrentPage());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !status.m_pRestVolumeLayoutDone->pixmap().isNull(); }));
    pictures.push_back(Shoot(window, "restore-status"));
    window.done(0);
  });
  // Stays empty if the dialog was never pictured; there would be no file to measure.
  ASSERT_FALSE(dialog.empty());
  EXPECT_EQ(SizeOf(dialog), QSize(544, 123));
  EXPECT_EQ(DistinctPictures(pictures, QSize(580, 458)), pictures.size());
}

}  // namespace
