// The recovery wizard in process, started without -drDebug: the WinPE
// start-up, the agent it hosts, the trace levels and their reload, the
// window and its pages, the keys, and the error and complete pages.
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QTest>
#include <QTextBrowser>
#include <atomic>

#include "dr/pem/complete_page.h"
#include "dr/pem/error_page.h"
#include "dr/pem/welcome_page.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_raise.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/win/winpe_mode.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/test/support/shell_output.h"
#include "sup/thread/thread.h"
#include "sup/thread/timer_service.h"
#include "sup/trace/trace.h"
#include "support/wizard_machine.h"
#include "ui/gui/gui_catalogue.h"

namespace {

using namespace wizard_test;

// Milliseconds added to the real clock that the timer service sees. A test that adds a timer's
// whole period makes it due without waiting for it. Atomic, as the service may read it while a
// test adds to it.
std::atomic<uint32_t> g_tick{0};
uint32_t TestTick() { return SvcGetTimeInMilliseconds() + g_tick.load(); }
// The pause is a real one; only the reading of the time is shifted.
void TestPause(uint32_t ms) { SvcDelay(ms); }

// Reads the process-wide flags directly, which works because the wizard runs inside the test
// process.
bool Enabled(uint32_t level) { return SvcGetGlobalDataEx()->traceEnabled[level] != 0; }

// A page whose Next fails as a wizard step does.
class FailingPage : public YPageBase {
 public:
  FailingPage(YMainWindow* window, uint32_t code) : YPageBase(window), code_(code) {}
  void Next() override {
    // The name given here, and the description of the code, are what the error page's summary is
    // searched for.
    TQ::YRaise(CRITICAL, code_, TQ::YERROR_KIND_STATUS, __LINE__, "test", "FailingPage::Next");
  }

 private:
  uint32_t code_;
};

// All tests share one started wizard and its process-wide state, so a test that changes such
// state, as the trace test does, has to put it back.
class Wizard : public WizardSuite {
 protected:
  static void SetUpTestSuite() {
    // Replaced before the wizard starts, so that the timers of its start-up already run on the
    // shifted clock.
    PrvSetTimerServiceClock(&TestTick, &TestPause);
    StartWizard({});
  }
  static void TearDownTestSuite() {
    StopWizard();
    // Comes after StopWizard, since the running wizard still depends on the replaced clock.
    PrvSetTimerServiceClock(nullptr, nullptr);
  }
  void SetUp() override {
    // Each test counts its commands from nothing. The calls of wpeutil are left alone: they were
    // recorded while the suite started, and the first test reads them.
    for (const char* name : {"cmd", "notepad", "x-cmd"}) ClearRecorded(name);
  }

  static std::string Ping() {
    // Runs the peer tool as a separate process against the hosted agent's port. Its error output
    // is folded in, so that a failed ping shows up in the test's message.
    return ShellOutput(std::string(KT_STAGE_DIR) +
                       "/win/x86_64/ktspeer ping 127.0.0.1:" + std::to_string(port_) + " 2>&1");
  }
};

TEST_F(Wizard, StartsTheNetworkThenServesAsTheAgentUnderItsWelcomePage) {
  // The window's start-up ran in order before anything showed.
  std::string pingOutput;
  const int reply = RunWizard([&](YMainWindow& window) {
    EXPECT_EQ(window.windowTitle(), "Varnolt Bare Metal Recovery");
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_NE(dynamic_cast<YWelcomePage*>(window.GetCurrentPage()), nullptr);
    EXPECT_EQ(window.GetPageIndex(), 0);
    EXPECT_EQ(window.GetPageCount(), 6);
    EXPECT_EQ(window.m_pNext->text(), GuiText(GUI_NEXT_TEXT));
    EXPECT_EQ(window.m_pBack->text(), GuiText(GUI_BACK_TEXT));
    EXPECT_EQ(window.m_pCancel->text(), GuiText(GUI_CANCEL_TEXT));
    EXPECT_FALSE(window.IsBackVisible());
    EXPECT_TRUE(window.m_pNext->isDefault());
    // An unset banner has a null pixmap of width 0; stopping here tells that apart from a banner
    // of the wrong size.
    ASSERT_NE(window.m_pBanner->pixmap().width(), 0);
    EXPECT_EQ(window.m_pBanner->pixmap().size(), QSize(580, 104));
    // Taken while the window is open, and checked after it has closed. The callback waits here for
    // the tool to end, so the agent has to answer while the callback is busy.
    pingOutput = Ping();
    // Next leads to the network page.
    window.m_pNext->click();
    EXPECT_EQ(window.GetPageIndex(), 1);
    window.m_pBack->click();
    window.m_pCancel->click();
  });
  EXPECT_EQ(reply, 0);
  EXPECT_NE(pingOutput.find("ktspeer: ping reply from 127.0.0.1:" + std::to_string(port_)),
            std::string::npos)
      << pingOutput;
  // The two lines are 18 and 16 characters long with their line ends, 34 together. Comparing just
  // that prefix checks the order of the first two calls and ignores later ones.
  EXPECT_EQ(Recorded("wpeutil").substr(0, 34), "InitializeNetwork\nDisableFirewall\n");
  EXPECT_EQ(SvcExtIsWinpeMode(), 1);
}

TEST_F(Wizard, TraceLevelsFollowDebugOutputAtTheNextLoaderTick) {
  EXPECT_TRUE(Enabled(CRITICAL));
  EXPECT_TRUE(Enabled(VDS));
  EXPECT_TRUE(Enabled(DR_TRACE));
  // INIT is off at the start, which lets the steps below use it as the sign that a reload has
  // happened.
  EXPECT_FALSE(Enabled(INIT));
  EXPECT_EQ(TQ::YProfile().GetString(TQ::YString("debug"), TQ::YString("debugOutput")),
            "critical,vds,dr");

  TQ::YProfile().PutString(TQ::YString("debug"), TQ::YString("debugOutput"),
                           TQ::YString("critical,init"));
  // Storing the new text changes only the profile; the levels follow at the loader's next tick,
  // which this makes due. The reload runs apart from the test, hence the wait.
  g_tick += YPemApp::MESSAGE_LOADER_MS;
  ASSERT_TRUE(WaitUntil([] { return Enabled(INIT); }));
  // The new list replaces the old one: levels it no longer names go off.
  EXPECT_FALSE(Enabled(VDS));
  EXPECT_FALSE(Enabled(DR_TRACE));
  // Puts the first list back and waits until it has taken effect, because the levels outlive this
  // test.
  TQ::YProfile().PutString(TQ::YString("debug"), TQ::YString("debugOutput"),
                           TQ::YString("critical,vds,dr"));
  g_tick += YPemApp::MESSAGE_LOADER_MS;
  ASSERT_TRUE(WaitUntil([] { return !Enabled(INIT); }));
}

TEST_F(Wizard, EscapeAndCloseKeepItOpenAndShiftF10OpensAPromptOnEveryPage) {
  RunWizard([](YMainWindow& window) {
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    // The close box: a close event from the window system.
    QCloseEvent closeBox;
    QSpontaneKeyEvent::setSpontaneous(&closeBox);
    QApplication::sendEvent(&window, &closeBox);
    EXPECT_FALSE(closeBox.isAccepted());
    EXPECT_TRUE(window.isVisible());

    // Sent to the page and not to the window, so the shortcut has to work from wherever the page
    // has the focus.
    QTest::keyClick(window.GetCurrentPage(), Qt::Key_F10, Qt::ShiftModifier);
    // The prompt is a process of its own, so its record appears some time after the key. One start
    // is recorded as two lines, one for each argument.
    ASSERT_TRUE(WaitUntil([] { return Recorded("cmd") == "/c\nstart\n"; })) << Recorded("cmd");

    static_cast<YPageBase*>(window.GetCurrentPage())->ShowErrorPage();
    ASSERT_NE(dynamic_cast<YErrorPage*>(window.GetCurrentPage()), nullptr);
    QTest::keyClick(window.GetCurrentPage(), Qt::Key_F10, Qt::ShiftModifier);
    // The record is added to, so the second prompt shows as the same two lines again.
    ASSERT_TRUE(WaitUntil([] { return Recorded("cmd") == "/c\nstart\n/c\nstart\n"; }))
        << Recorded("cmd");
    EXPECT_TRUE(window.isVisible());
  });
}

TEST_F(Wizard, FailingNextAppendsAnErrorPageWithItsSummary) {
  RunWizard([](YMainWindow& window) {
    window.AddPage(new FailingPage(&window, 36));
    // With the wizard's six pages the failing page gets index 6 and the plain one 7, eight in all.
    // The error page is then appended at index 8, which makes nine: failingIndex + 2 and
    // failingIndex + 3.
    const int failingIndex = window.GetPageCount() - 1;
    window.AddPage(new YPageBase(&window));  // so that Next leads somewhere
    window.SetPageIndex(failingIndex);
    window.m_pNext->click();

    ASSERT_EQ(window.GetPageCount(), failingIndex + 3);
    auto* first = dynamic_cast<YErrorPage*>(window.GetCurrentPage());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(window.GetPageIndex(), failingIndex + 2);
    // Built with the same code only to get its description; the line number 0 plays no part in the
    // checks.
    TQ::YError expected(CRITICAL, 36, TQ::YERROR_KIND_STATUS, 0, "test", "FailingPage::Next",
                        nullptr);
    const QString summary = first->m_pErrorLog->toPlainText();
    EXPECT_TRUE(summary.contains("FailingPage::Next")) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QString::fromUtf8(expected.GetDescription())))
        << summary.toStdString();
    EXPECT_EQ(first->m_pMessage->text(), "Installation has failed with the following error: ");
    EXPECT_FALSE(window.IsBackVisible());
    EXPECT_FALSE(window.IsNextVisible());
    EXPECT_EQ(window.m_pCancel->text(), "Exit DR and Reboot System");
    EXPECT_TRUE(window.m_pCancel->isDefault());

    // A second failure appends a second page behind the first.
    window.SetPageIndex(failingIndex);
    window.m_pNext->click();
    ASSERT_EQ(window.GetPageCount(), failingIndex + 4);
    EXPECT_EQ(window.GetPageIndex(), failingIndex + 3);
    // The second error gets a page object of its own; the first page is not reused.
    EXPECT_NE(window.GetCurrentPage(), first);
    EXPECT_NE(dynamic_cast<YErrorPage*>(window.GetCurrentPage()), nullptr);

    // Cancel on the error page ends the wizard.
    window.m_pCancel->click();
    EXPECT_FALSE(window.isVisible());
  });
}

TEST_F(Wizard, ViewLogOpensTheTraceOncePerClickAfterTwoShows) {
  RunWizard([](YMainWindow& window) {
    auto* page = static_cast<YPageBase*>(window.GetCurrentPage());
    page->ShowErrorPage();
    auto* error = dynamic_cast<YErrorPage*>(window.GetCurrentPage());
    ASSERT_NE(error, nullptr);
    // Leaving and returning shows the error page a second time. If each show connected the button
    // anew, one click would then open the log twice.
    window.SetPageIndex(0);
    window.SetPageIndex(window.GetPageCount() - 1);
    ASSERT_EQ(window.GetCurrentPage(), error);

    const std::string path = SvcGetGlobalLogger()->GetPath();
    ASSERT_FALSE(path.empty());
    error->m_pViewLog->click();
    ASSERT_TRUE(WaitUntil([&] { return Recorded("notepad") == path + "\n"; }))
        << Recorded("notepad");
    error->m_pViewLog->click();
    // Waits for the length of two entries, each the path and a line end, and then compares the
    // whole text, so that a surplus entry recorded by then fails the test.
    ASSERT_TRUE(WaitUntil([&] { return Recorded("notepad").size() >= 2 * (path.size() + 1); }));
    EXPECT_EQ(Recorded("notepad"), path + "\n" + path + "\n");
  });
}

TEST_F(Wizard, CompletePageEnablesTheCancelAPageDisabled) {
  const int reply = RunWizard([](YMainWindow& window) {
    // Stands for an earlier page that left Cancel disabled. Without the complete page enabling it
    // again, the operator could not leave the wizard.
    window.SetCancelEnabled(false);
    window.SetPageIndex(5);
    ASSERT_NE(dynamic_cast<YCompletePage*>(window.GetCurrentPage()), nullptr);
    EXPECT_TRUE(window.IsCancelEnabled());
    EXPECT_EQ(window.m_pCancel->text(), "Reboot System Now");
    EXPECT_FALSE(window.IsBackVisible());
    EXPECT_FALSE(window.IsNextVisible());
    // Clicking a disabled button does nothing in Qt, so this ends the wizard only because Cancel
    // was enabled again.
    window.m_pCancel->click();
  });
  EXPECT_EQ(reply, 0);
}

}  // namespace
