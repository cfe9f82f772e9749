// The installer's wizard in process: the frame, the licence, path,
// progress, completion and error pages, the modes the path page starts,
// the buttons page by page, and the exit code of a wizard that ends on an
// error page.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTest>
#include <QTextBrowser>
#include <map>

#include "sup++/trace/y_log_base.h"
#include "sup/winext/process_helpers.h"
#include "sup/winext/win_ext_service.h"
#include "support/installer_machine.h"
#include "ui/gin/complete_page.h"
#include "ui/gin/error_page.h"
#include "ui/gin/eula_page.h"
#include "ui/gin/gin_catalogue.h"
#include "ui/gin/path_discovery_page.h"
#include "ui/gin/progress_page.h"

namespace {

using namespace installer_test;

// The folder the path page offers when no product is recorded. The browse test also puts it back
// before it installs.
const char kDefaultPath[] = "C:\\Program Files\\Varnolt\\Varnolt Backup Agent";

// The buttons each page leaves, whatever road led there.
const std::map<std::string, std::string> kButtons = {
    {"licence", "back hidden, next disabled, cancel Cancel"},
    {"licence checked", "back hidden, next enabled, cancel Cancel"},
    {"path not installed", "back disabled, next enabled, cancel Cancel"},
    {"path installed", "back hidden, next disabled, cancel Cancel"},
    {"path installed, option chosen", "back hidden, next enabled, cancel Cancel"},
    {"path installed, -remove=Yes", "back hidden, next enabled, cancel Cancel"},
    {"progress", "back disabled, next disabled, cancel Cancel"},
    {"completion", "back hidden, next hidden, cancel Finish"},
    {"error", "back hidden, next hidden, cancel Finish"},
};

// A copy of sleep under a name of this test process's own: a start rule
// that runs until the run is cancelled.
class OwnSleeper {
 public:
  // The process id makes the name unique, such as "ktgsl4711" for process 4711, so that finding or
  // killing by name does not touch the sleeper of a test process running beside this one.
  OwnSleeper() : name_("ktgsl" + std::to_string(getpid())) {
    path_ = Root() / "C" / name_;
    fs::copy_file("/bin/sleep", path_, fs::copy_options::overwrite_existing);
  }
  // Runs also when a failed assertion leaves the test early, so that no sleeper outlives its test.
  ~OwnSleeper() { SvcKillProcess(name_.c_str(), 0); }
  std::string Rule() const {
    // Sleeps 600 seconds, far longer than a test should take: the rule ends because the run is
    // cancelled and not because it is done.
    return "process=start,\"" + platform::ToWindowsPath(path_.string()) + "\" 600\n";
  }
  bool Runs() const { return SvcExtFindProcessByName(name_.c_str(), 0, nullptr) == 1; }

 private:
  std::string name_;
  fs::path path_;
};

// The summary of the error page the wizard shows, for a failure message.
std::string ErrorShown(YMainWindow& window) {
  // The text streamed to an assertion is evaluated only when the assertion fails. That may happen
  // on a page of another type, for which Current gives null, hence the fallback text.
  auto* page = Current<YErrorPage>(window);
  return page ? page->GetError().GetSummary() : std::string("no error page");
}

// Waits for the run to end on the completion page (true) or an error
// page.
bool Completes(YMainWindow& window) {
  // The result of the wait is not needed: if time runs out on the progress page, the check below
  // gives false as well, and ErrorShown then says "no error page".
  WaitFor([&] { return Current<YCompletePage>(window) || Current<YErrorPage>(window); });
  return Current<YCompletePage>(window) != nullptr;
}

// Ticks the licence and leaves it for the path page.
void PassLicence(YMainWindow& window) {
  // A failing ASSERT returns from this helper only; the calling test goes on after it.
  ASSERT_NE(Current<YEulaPage>(window), nullptr);
  // click() emits the clicked signal the page listens to. setChecked would tick the box without
  // running the slot, and Next would stay disabled.
  Current<YEulaPage>(window)->m_pAgreeCheckBox->click();
  window.m_pNext->click();
  ASSERT_NE(Current<YPathDiscoveryPage>(window), nullptr);
}

// Runs the wizard with no command line options. The installer is started once for the suite, and
// the script is written again before each test, because some tests put rules of their own into it.
class Installer : public InstallerSuite {
 protected:
  static void SetUpTestSuite() { StartInstaller({}); }
  static void TearDownTestSuite() { StopInstaller(); }
  void SetUp() override {
    InstallerSuite::SetUp();
    Script(kScript);
  }
};

TEST_F(Installer, WindowIsAFixedMinimisableTopLevelWithTheInstallersTexts) {
  RunWizard([](YMainWindow& window) {
    EXPECT_EQ(window.windowTitle(), T(GIN_WINDOW_TITLE));
    const Qt::WindowFlags wanted = Qt::Window | Qt::WindowMinimizeButtonHint;
    // Masked with the wanted flags, since a window may carry others besides them.
    EXPECT_EQ(window.windowFlags() & wanted, wanted);
    // The size is fixed, so the request for 800 by 600 must leave it at 580 by 458.
    window.resize(800, 600);
    EXPECT_EQ(window.size(), QSize(580, 458));
    EXPECT_EQ(window.m_pNext->text(), T(GIN_NEXT_TEXT));
    EXPECT_EQ(window.m_pBack->text(), T(GIN_BACK_TEXT));
    EXPECT_EQ(window.m_pCancel->text(), T(GIN_CANCEL_TEXT));
    EXPECT_FALSE(window.m_pBanner->pixmap().isNull());
    // Licence, path, progress and completion. An error page is added only when an error is shown.
    EXPECT_EQ(window.GetPageCount(), 4);
  });
}

TEST_F(Installer, LicenceGatesNextAndLeavesTheWizardOncePassed) {
  RunWizard([](YMainWindow& window) {
    auto* licence = Current<YEulaPage>(window);
    ASSERT_NE(licence, nullptr);
    EXPECT_EQ(licence->m_pAgreeCheckBox->text(), T(GIN_AGREE_TEXT));
    EXPECT_TRUE(licence->m_pEula->toPlainText().contains("Varnolt Backup Agent licence agreement"))
        << licence->m_pEula->toPlainText().toStdString();
    EXPECT_EQ(Buttons(window), kButtons.at("licence"));
    licence->m_pAgreeCheckBox->click();
    EXPECT_EQ(Buttons(window), kButtons.at("licence checked"));
    // Taking the tick away must disable Next again, so the box is clicked three times: on, off,
    // on.
    licence->m_pAgreeCheckBox->click();
    EXPECT_EQ(Buttons(window), kButtons.at("licence"));
    licence->m_pAgreeCheckBox->click();

    window.m_pNext->click();
    ASSERT_NE(Current<YPathDiscoveryPage>(window), nullptr);
    EXPECT_EQ(Buttons(window), kButtons.at("path not installed"));
    // Four pages at the start, less the licence page that its Next removed.
    EXPECT_EQ(window.GetPageCount(), 3) << "the licence page left the wizard";
    // Back is disabled, so this click does nothing. The direct step to the index before goes round
    // the button and must not bring the licence back either.
    window.m_pBack->click();
    window.SetPageIndex(window.GetPageIndex() - 1);
    EXPECT_NE(Current<YPathDiscoveryPage>(window), nullptr);
  });
}

TEST_F(Installer, NotInstalledPathPageOffersTheDefaultFolderAndInstalls) {
  const int reply = RunWizard([](YMainWindow& window) {
    PassLicence(window);
    auto* page = Current<YPathDiscoveryPage>(window);
    EXPECT_EQ(page->m_pPath->text().toStdString(), kDefaultPath);
    EXPECT_EQ(page->m_pMessage->text(), T(GIN_NOT_INSTALLED_MESSAGE));
    EXPECT_FALSE(page->m_pBrowse->isHidden());
    EXPECT_FALSE(page->m_pPath->isHidden());
    EXPECT_TRUE(page->m_pOptionInstallUpgrade->isHidden());
    EXPECT_TRUE(page->m_pOptionRemove->isHidden());

    // A cancelled folder dialog leaves the path; a chosen folder gives its
    // Windows form.
    for (const bool choose : {false, true}) {
      // The folder dialog runs its own event loop inside the click below and blocks this code
      // until it closes. What answers the dialog is therefore queued first and runs within that
      // loop.
      QTimer::singleShot(0, [choose] {
        QTest::qWaitFor(
            [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); });
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), T(GIN_BROWSE_CAPTION));
        if (!choose) return dialog->reject();
        dialog->setDirectory(QString::fromStdString((Root() / "C").string()));
        dialog->selectFile(QString::fromStdString((Root() / "C" / "Windows").string()));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
      });
      page->m_pBrowse->click();
      // The host folder Root()/C/Windows comes back as "C:\Windows"; after a cancelled dialog the
      // field still holds the default.
      EXPECT_EQ(page->m_pPath->text().toStdString(), choose ? "C:\\Windows" : kDefaultPath);
    }
    // The loop left "C:\Windows" in the field, and Next installs into whatever the field holds.
    page->m_pPath->setText(kDefaultPath);

    window.m_pNext->click();
    // Next calls Start before it moves on, so the mode is already set when click() returns.
    EXPECT_EQ(GinApp()->GetInstaller().GetMode(), YINS::YInstaller::MODE_INSTALL);
    ASSERT_TRUE(Completes(window)) << ErrorShown(window);
    auto* complete = Current<YCompletePage>(window);
    EXPECT_EQ(complete->m_pMessage->text(), T(GIN_COMPLETE_INSTALL));
    EXPECT_EQ(Buttons(window), kButtons.at("completion"));
    window.m_pCancel->click();
  });
  EXPECT_EQ(reply, 0);
  EXPECT_TRUE(ProductRecorded());
}

TEST_F(Installer, InstalledPathPageOffersTheBuildsActionOrRemoval) {
  // The rows rest on a package build of 1: installed build 0 is older and upgrades, 1 is equal and
  // reinstalls, 2 is newer and downgrades. In the last row the install option still reads
  // reinstall, but removal is chosen and must win.
  const struct {
    uint32_t build;
    bool remove;
    uint32_t optionText;
    YINS::YInstaller::MODE mode;
  } rows[] = {
      {0, false, GIN_OPTION_UPGRADE, YINS::YInstaller::MODE_UPGRADE},
      {1, false, GIN_OPTION_REINSTALL, YINS::YInstaller::MODE_REINSTALL},
      {2, false, GIN_OPTION_DOWNGRADE, YINS::YInstaller::MODE_DOWNGRADE},
      {1, true, GIN_OPTION_REINSTALL, YINS::YInstaller::MODE_REMOVE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("build " + std::to_string(row.build) + (row.remove ? ", remove" : ""));
    // Recorded for each row, so that it starts from its own build whatever the run before left
    // behind.
    RecordProduct(row.build);
    const int reply = RunWizard([&](YMainWindow& window) {
      auto* page = Current<YPathDiscoveryPage>(window);
      ASSERT_NE(page, nullptr) << "an installed product never sees the licence";
      // The field is hidden but must hold the recorded folder, because Next hands its text to the
      // installer.
      EXPECT_EQ(page->m_pPath->text().toStdString(), "C:\\Rec");
      EXPECT_TRUE(page->m_pPath->isHidden());
      EXPECT_TRUE(page->m_pBrowse->isHidden());
      EXPECT_EQ(page->m_pOptionInstallUpgrade->text(), T(row.optionText));
      EXPECT_EQ(page->m_pOptionRemove->text(), T(GIN_OPTION_REMOVE));
      // Both options start unchecked, although a group of exclusive radio buttons does not
      // normally allow that once one has been checked.
      EXPECT_FALSE(page->m_pOptionInstallUpgrade->isChecked());
      EXPECT_FALSE(page->m_pOptionRemove->isChecked());
      const QString message = page->m_pMessage->text();
      EXPECT_TRUE(message.startsWith("Varnolt Backup Agent is installed")) << message.toStdString();
      EXPECT_EQ(Buttons(window), kButtons.at("path installed"));
      // A click on a disabled button does nothing, so the same page must still be current.
      window.m_pNext->click();
      EXPECT_EQ(Current<YPathDiscoveryPage>(window), page) << "Next is off until an option";

      (row.remove ? page->m_pOptionRemove : page->m_pOptionInstallUpgrade)->click();
      EXPECT_EQ(Buttons(window), kButtons.at("path installed, option chosen"));
      window.m_pNext->click();
      EXPECT_EQ(GinApp()->GetInstaller().GetMode(), row.mode);
      ASSERT_TRUE(Completes(window)) << ErrorShown(window);
      EXPECT_EQ(Current<YCompletePage>(window)->m_pMessage->text(),
                T(GinCompleteMessage(row.mode)));
      // On the completion page the cancel button reads Finish, and it ends the wizard with reply
      // 0.
      window.m_pCancel->click();
    });
    EXPECT_EQ(reply, 0);
  }
}

TEST_F(Installer, WindowRestoredFromItsIconKeepsThePagesState) {
  RecordProduct(1);
  RunWizard([](YMainWindow& window) {
    auto* page = Current<YPathDiscoveryPage>(window);
    ASSERT_NE(page, nullptr);
    page->m_pOptionRemove->click();
    // Restored from its icon, the window shows the page again: nothing
    // is set up afresh.
    window.setWindowState(Qt::WindowMinimized);
    window.setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    // Had PageShown run again, it would have unchecked both options and disabled Next.
    EXPECT_TRUE(page->m_pOptionRemove->isChecked());
    EXPECT_EQ(Buttons(window), kButtons.at("path installed, option chosen"));
  });
}

TEST_F(Installer, FailingRuleEndsOnTheErrorPageWithTheLogOnRequest) {
  // The second rule reaches outside the target folder.
  Script(std::string(kScript).replace(strlen("[install]\ndirectory=create,$pathTargetRoot$\n"), 0,
                                      "directory=create,C:\\Elsewhere\n"));
  // Kept outside the lambda, so that the code on the error page can be compared with the exit code
  // once the wizard has ended.
  int failedCode = 0;
  const int code = RunWizard([&](YMainWindow& window) {
    PassLicence(window);
    window.m_pNext->click();
    ASSERT_TRUE(WaitFor([&] { return Current<YErrorPage>(window) != nullptr; }));
    auto* page = Current<YErrorPage>(window);
    failedCode = static_cast<int>(page->GetError().GetCcode());
    EXPECT_NE(failedCode, 0);
    EXPECT_EQ(page->m_pMessage->text().toStdString(),
              "Installation has failed with the following error: " + page->GetError().GetSummary());
    EXPECT_EQ(Buttons(window), kButtons.at("error"));
    EXPECT_TRUE(page->m_pErrorLog->isHidden());

    // The log stays hidden until this button is pressed, and each press loads the file anew.
    page->m_pViewLog->click();
    EXPECT_FALSE(page->m_pErrorLog->isHidden());
    EXPECT_EQ(page->m_pErrorLog->toPlainText().toStdString(), Read(SetupLog()));
    EXPECT_NE(Read(SetupLog()).find("C:\\Elsewhere"), std::string::npos);
    // The log grows; the next press reads it again.
    std::ofstream(SetupLog(), std::ios::app) << "a later line\n";
    page->m_pViewLog->click();
    EXPECT_EQ(page->m_pErrorLog->toPlainText().toStdString(), Read(SetupLog()));
    window.m_pCancel->click();
  });
  // Run throws the error of the page the wizard ended on, so both codes must be the same.
  EXPECT_EQ(code, failedCode) << "a failed installation never ends with 0";
  EXPECT_FALSE(ProductRecorded());
}

TEST_F(Installer, CancelDuringAStartRuleEndsOnTheCancelledError) {
  OwnSleeper sleeper;
  // Replacing no characters at position 10, just after "[install]" and its line break, inserts the
  // text. The sleeper becomes the first rule, so no rule has been completed while it runs.
  Script(std::string(kScript).replace(strlen("[install]\n"), 0, sleeper.Rule()));
  const int code = RunWizard([&](YMainWindow& window) {
    PassLicence(window);
    window.m_pNext->click();
    auto* progress = Current<YProgressPage>(window);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(Buttons(window), kButtons.at("progress"));
    EXPECT_EQ(progress->m_pMessage->text(), T(GIN_PROGRESS_INSTALL));
    YINS::YInstaller& installer = GinApp()->GetInstaller();
    EXPECT_EQ(progress->m_pProgress->maximum(), static_cast<int>(installer.GetMaxCount()));
    // Waits for both signs: the process may run before the next timer tick has copied the status
    // into the page.
    ASSERT_TRUE(WaitFor([&] {
      return sleeper.Runs() && progress->m_pCurrentFile->text().startsWith("Starting process");
    }));
    EXPECT_EQ(progress->m_pCurrentFile->text().toStdString(), installer.GetStatus());
    EXPECT_EQ(progress->m_pProgress->value(), 0);

    window.m_pCancel->click();
    auto* page = Current<YErrorPage>(window);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetError().GetCcode(), 66u);
    EXPECT_NE(page->m_pMessage->text().indexOf("66"), -1) << page->m_pMessage->text().toStdString();
    // Checked without waiting: the process must be gone by the time the click on Cancel returns.
    EXPECT_FALSE(sleeper.Runs());
    // The timer runs on and meets the run's own end: still the cancelled
    // error.
    ASSERT_TRUE(WaitFor([&] { return Current<YErrorPage>(window) != page; }));
    // This second page comes from the catch in timerEvent, which stops the timer first, so that no
    // third one follows. It is told from the first by its address.
    EXPECT_EQ(Current<YErrorPage>(window)->GetError().GetCcode(), 66u);
    EXPECT_EQ(Buttons(window), kButtons.at("error"));
    window.m_pCancel->click();
  });
  EXPECT_EQ(code, 66);
}

TEST_F(Installer, ClosingTheWindowDuringTheRunCancelsIt) {
  OwnSleeper sleeper;
  Script(std::string(kScript).replace(strlen("[install]\n"), 0, sleeper.Rule()));
  const int code = RunWizard([&](YMainWindow& window) {
    PassLicence(window);
    window.m_pNext->click();
    ASSERT_TRUE(WaitFor([&] { return sleeper.Runs(); }));
    // Closing leaves no error page behind. Run instead finds the rules unfinished and stops them,
    // and the error this raises gives the code 66.
    window.close();
  });
  EXPECT_EQ(code, 66) << "a cancelled installation never ends with 0";
  EXPECT_FALSE(sleeper.Runs());
  EXPECT_FALSE(ProductRecorded());
}

TEST_F(Installer, MissingScriptEndsTheRunBeforeAnyWindow) {
  fs::remove(Media() / "config" / "ktinstall.ini");
  // The main object is made by hand, so that Run can be called directly and its error caught here.
  MakeMain();
  try {
    GinApp()->Run();
    ADD_FAILURE() << "the run went on without its script";
  } catch (const TQ::YError& error) {
    EXPECT_NE(error.GetCcode(), 0u);
  }
  // Run makes the window before it loads the script, so there is a window to ask, but the error
  // came before exec could show it.
  EXPECT_FALSE(GinApp()->GetMainWindow()->isVisible());
  EXPECT_NE(Read(SetupLog()).find("Failed to open install script "), std::string::npos);
}

// "-remove=Yes": an installed product is offered for removal only.
class RemovingInstaller : public InstallerSuite {
 protected:
  // Written in another case than the page asks for, "-remove=Yes", so the suite also shows that
  // the option check ignores case. The command line is given when the installer is started, which
  // is why each one has a suite of its own.
  static void SetUpTestSuite() { StartInstaller({"-REMOVE=yes"}); }
  static void TearDownTestSuite() { StopInstaller(); }
};

TEST_F(RemovingInstaller, InstalledProductIsOfferedForRemovalOnly) {
  RecordProduct(1);
  RunWizard([](YMainWindow& window) {
    auto* page = Current<YPathDiscoveryPage>(window);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->m_pMessage->text(), T(GIN_REMOVE_MESSAGE));
    for (QWidget* widget : std::initializer_list<QWidget*>{
             page->m_pOptionInstallUpgrade, page->m_pOptionRemove, page->m_pPath, page->m_pBrowse})
      EXPECT_TRUE(widget->isHidden()) << widget->objectName().toStdString();
    // Next is enabled without a choice, because PageShown returns before the line that disables
    // it.
    EXPECT_EQ(Buttons(window), kButtons.at("path installed, -remove=Yes"));
    window.m_pNext->click();
    // The remove option is hidden but was checked by PageShown, and that is what Next goes by.
    EXPECT_EQ(GinApp()->GetInstaller().GetMode(), YINS::YInstaller::MODE_REMOVE);
    ASSERT_TRUE(Completes(window)) << ErrorShown(window);
    EXPECT_EQ(Current<YCompletePage>(window)->m_pMessage->text(), T(GIN_COMPLETE_REMOVE));
    window.m_pCancel->click();
  });
  EXPECT_FALSE(GinApp()->GetInstaller().IsProductInstalled());
}

TEST_F(RemovingInstaller, NotInstalledTheOptionChangesNothing) {
  RunWizard([](YMainWindow& window) {
    PassLicence(window);
    auto* page = Current<YPathDiscoveryPage>(window);
    // PageShown tests for an installed product first and returns, so it does not come to look at
    // the option.
    EXPECT_EQ(page->m_pMessage->text(), T(GIN_NOT_INSTALLED_MESSAGE));
    EXPECT_FALSE(page->m_pBrowse->isHidden());
    EXPECT_EQ(Buttons(window), kButtons.at("path not installed"));
    window.m_pNext->click();
    EXPECT_EQ(GinApp()->GetInstaller().GetMode(), YINS::YInstaller::MODE_INSTALL);
    ASSERT_TRUE(Completes(window)) << ErrorShown(window);
    window.m_pCancel->click();
  });
}

// "-silent=Yes" alone is the wizard.
class SilentAloneInstaller : public InstallerSuite {
 protected:
  // Silence needs a second option that names the action: install, upgrade or remove. With none of
  // them Run falls through to the wizard.
  static void SetUpTestSuite() { StartInstaller({"-silent=Yes"}); }
  static void TearDownTestSuite() { StopInstaller(); }
};

TEST_F(SilentAloneInstaller, ShowsTheWizard) {
  bool shown = false;
  // Visibility is noted while the wizard is running and checked after it has ended.
  EXPECT_EQ(RunWizard([&](YMainWindow& window) { shown = window.isVisible(); }), -1);
  EXPECT_TRUE(shown);
  // No page was passed, so no run was started and nothing can have been recorded.
  EXPECT_FALSE(ProductRecorded());
}

}  // namespace
