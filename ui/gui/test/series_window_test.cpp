// The wizard frame's navigation rules and default button, on the
// offscreen platform.
#include "ui/gui/series_window.h"

#include <gtest/gtest.h>

#include <QLayout>
#include <QResizeEvent>
#include <memory>
#include <set>
#include <vector>

#include "support/gui_machine.h"
#include "ui/gui/gui_application.h"
#include "ui/gui/series_dialog.h"

namespace {

// A page with fixed answers to the frame's two questions. Next, Back and Cancel stay those of
// YSeriesDialog, so a click in a test takes the same path as in a program.
class Page : public YSeriesDialog {
 public:
  Page(YSeriesWindow* window, bool shown, bool done)
      : YSeriesDialog(window), shown_(shown), done_(done) {}
  bool ShouldShow() const override { return shown_; }
  bool PageDone() override { return done_; }

 private:
  bool shown_;
  bool done_;
};

enum Button { NEXT, BACK, CANCEL, NONE };

class SeriesWindow : public GuiSuite {
 protected:
  // The application has to exist before the first widget is built, so it is made once for the
  // suite and not in Window.
  static void SetUpTestSuite() {
    GuiSuite::SetUpTestSuite();
    MakeApp();
  }

  // A window of pages, each shown or hidden ('h') or refusing Next ('x').
  std::unique_ptr<YSeriesWindow> Window(const std::string& pages) {
    auto window = std::make_unique<YSeriesWindow>(nullptr, Qt::WindowFlags());
    // A letter other than 'h' and 'x', such as 's', gives a page that is shown and done. The pages
    // are created as children of the window, which deletes them with itself, so the tests keep no
    // owner for them.
    for (char kind : pages) window->AddPage(new Page(window.get(), kind != 'h', kind != 'x'));
    return window;
  }

  // Gathers the default buttons in a set: none or more than one gives NONE, which no test expects,
  // so each comparison also proves that there is exactly one default.
  static Button Default(YSeriesWindow& w) {
    std::set<Button> defaults;
    if (w.m_pNext->isDefault()) defaults.insert(NEXT);
    if (w.m_pBack->isDefault()) defaults.insert(BACK);
    if (w.m_pCancel->isDefault()) defaults.insert(CANCEL);
    return defaults.size() == 1 ? *defaults.begin() : NONE;
  }
};

TEST_F(SeriesWindow, FormIsTheFixedFrameWithItsDesignerTexts) {
  auto w = Window("");
  EXPECT_EQ(w->objectName(), "YSeriesWindowForm");
  EXPECT_EQ(w->windowTitle(), "Dialog");
  EXPECT_EQ(w->m_pNext->text(), "Install");
  EXPECT_EQ(w->m_pBack->text(), "PushButton");
  EXPECT_EQ(w->m_pCancel->text(), "Exit");
  w->show();
  EXPECT_EQ(w->size(), QSize(580, 458));
  w->resize(800, 600);
  EXPECT_EQ(w->size(), QSize(580, 458));
  // An event sent by hand only announces a size; the frame must not take the announced 900 x 700
  // for its own.
  QResizeEvent grow(QSize(900, 700), w->size());
  QApplication::sendEvent(w.get(), &grow);
  EXPECT_EQ(w->size(), QSize(580, 458));
  EXPECT_EQ(w->minimumSize(), QSize(580, 458));
  EXPECT_EQ(w->maximumSize(), QSize(580, 458));
  EXPECT_EQ(w->GetPageCount(), 0);
  // An empty stack has the current index -1, for which GetPageAtIndex returns null.
  EXPECT_EQ(w->GetCurrentPage(), nullptr);
}

// Pages are frames of 580 x 320: the whole of one must show between the
// banner and the separator, with the buttons below it at the right.
TEST_F(SeriesWindow, FrameShowsAWholePageAboveTheSeparatorAndTheButtons) {
  auto w = Window("ss");
  // The test pages have no content that would give them a size, so they get the size of a real
  // page here.
  for (int i = 0; i < 2; ++i) w->GetPageAtIndex(i)->setFixedSize(580, 320);
  w->Initialize();
  w->m_pNext->click();  // the second page offers all three buttons
  w->show();
  // Makes the layout place its widgets now, so that the rectangles read below are the final ones.
  w->layout()->activate();
  const QRect banner = w->m_pBanner->geometry(), stack = w->m_pStack->geometry(),
              line = w->line->geometry(), back = w->m_pBack->geometry(),
              next = w->m_pNext->geometry(), cancel = w->m_pCancel->geometry();
  EXPECT_GE(banner.height(), 104);
  EXPECT_GE(stack.height(), 320);
  EXPECT_EQ(w->GetCurrentPage()->height(), 320);
  EXPECT_GT(stack.top(), banner.bottom());
  EXPECT_LT(stack.bottom(), line.top());
  for (const QRect& button : {back, next, cancel}) {
    EXPECT_GT(button.top(), line.bottom());
    EXPECT_LE(button.bottom(), w->height() - 1);
  }
  EXPECT_LT(back.right(), next.left());
  EXPECT_LT(next.right(), cancel.left());
  // QRect::right() is left + width - 1, so a button flush with the edge of a 580 wide window ends
  // at 579.
  EXPECT_EQ(cancel.right(), w->width() - 1);
}

TEST_F(SeriesWindow, NavigationFollowsTheShownPages) {
  struct Case {
    const char* name;
    std::string pages;
    int start;                       // -1: Initialize
    std::vector<const char*> steps;  // "next", "back", "cancel", "set:N"
    int page;
    bool backVisible;
    bool nextEnabled;
  };
  // In "shs" a Next from page 0 asks for the hidden page 1 and falls back to 0, and a Back from 2
  // returns to 2 in the same way. On the last page Next is disabled, and click() on a disabled
  // button does nothing. The rows with a page not done can start on it because SetPageIndex does
  // not ask PageDone.
  const Case cases[] = {
      {"first page hidden: Initialize starts on the second", "hsss", -1, {}, 1, false, true},
      {"back from the first shown page stays", "hsss", -1, {"back"}, 1, false, true},
      {"next toward a hidden page stays", "shs", 0, {"next"}, 0, false, true},
      {"back toward a hidden page stays", "shs", 2, {"back"}, 2, false, false},
      {"the last page disables Next", "sss", -1, {"next", "next"}, 2, true, false},
      {"next on the last page does nothing", "sss", 2, {"next"}, 2, true, false},
      {"set to the page count changes nothing", "sss", 1, {"set:3"}, 1, true, true},
      {"set to -1 changes nothing", "sss", 1, {"set:-1"}, 1, true, true},
      {"a page not done keeps Next from leaving it", "sxs", 1, {"next"}, 1, true, true},
      {"a page not done still goes back", "sxs", 1, {"back"}, 0, false, true},
      {"back and next return", "sss", -1, {"next", "back", "next"}, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Window(c.pages);
    if (c.start < 0)
      w->Initialize();
    else
      w->SetPageIndex(c.start);
    for (const char* step : c.steps) {
      // A step that is neither "next" nor "back" is read as "set:N": substr(4) drops the prefix,
      // so "set:-1" gives -1.
      const std::string s(step);
      if (s == "next")
        w->m_pNext->click();
      else if (s == "back")
        w->m_pBack->click();
      else
        w->SetPageIndex(std::stoi(s.substr(4)));
    }
    EXPECT_EQ(w->GetPageIndex(), c.page);
    EXPECT_EQ(w->GetCurrentPage(), w->GetPageAtIndex(c.page));
    EXPECT_EQ(w->IsBackVisible(), c.backVisible);
    EXPECT_EQ(w->IsNextEnabled(), c.nextEnabled);
  }
}

TEST_F(SeriesWindow, CancelOfAPageNotDoneClosesTheWindowWithZero) {
  auto w = Window("sx");
  w->Initialize();
  w->SetPageIndex(1);
  // The click is queued before exec, which blocks until the window is closed. The current page
  // refuses Next, but Cancel does not ask PageDone.
  QTimer::singleShot(0, w->m_pCancel, &QPushButton::click);
  EXPECT_EQ(w->exec(), 0);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(SeriesWindow, DefaultButtonIsNextThenBackThenCancel) {
  struct Case {
    const char* name;
    bool nextVisible, nextEnabled, backVisible;
    Button expected;
  };
  // The fourth row tells the rule for Back apart from mere visibility: Next is hidden but enabled,
  // so Back is passed over and Cancel is chosen.
  const Case cases[] = {
      {"next visible and enabled", true, true, true, NEXT},
      {"next visible and enabled, no back", true, true, false, NEXT},
      {"next disabled, back visible", true, false, true, BACK},
      {"next hidden yet enabled, back visible", false, true, true, CANCEL},
      {"next disabled, back hidden", true, false, false, CANCEL},
      {"next and back hidden", false, false, false, CANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Window("ss");
    // Each of these calls chooses the default again, and only the choice made by the last one sees
    // all three states of the row.
    w->SetBackVisible(c.backVisible);
    w->SetNextEnabled(c.nextEnabled);
    w->SetNextVisible(c.nextVisible);
    EXPECT_EQ(Default(*w), c.expected);
  }
}

TEST_F(SeriesWindow, PageMovesChooseTheDefaultOnThePageBeingLeft) {
  // Back becomes visible before Next changes: on the last page Next is
  // disabled, but the default still followed the enabled Next.
  auto w = Window("ss");
  w->Initialize();
  // The click asks for page 1. The Back calls choose the default while Next is still enabled, and
  // then Next is disabled because 1 + 1 equals the page count of 2.
  w->m_pNext->click();
  EXPECT_FALSE(w->IsNextEnabled());
  EXPECT_EQ(Default(*w), NEXT);
  // The next rule check sees the disabled Next.
  w->SetCancelEnabled(true);
  // The call above served only to run the choice again: Next is now disabled and Back visible, so
  // Back wins.
  EXPECT_EQ(Default(*w), BACK);
}

TEST_F(SeriesWindow, RemovingTheCurrentPageMovesOnFirst) {
  auto w = Window("sss");
  w->SetPageIndex(1);
  YSeriesDialog* removed = w->GetPageAtIndex(1);
  YSeriesDialog* last = w->GetPageAtIndex(2);
  // Page 1 is current, so the window first moves to page 2; once page 1 is out, that page has the
  // index 1.
  w->RemovePage(removed);
  EXPECT_EQ(w->GetPageCount(), 2);
  EXPECT_EQ(w->GetCurrentPage(), last);
  EXPECT_EQ(w->GetPageIndex(), 1);
  // The stack is still the parent and would delete the page with itself; deleting it by hand first
  // takes it off the parent's list of children.
  EXPECT_EQ(removed->parent(), w->m_pStack);  // taken out, not deleted
  // Taken out of the stack, the page is the caller's.
  delete removed;
  // A page that is not the current one goes without a move.
  w->RemovePage(w->GetPageAtIndex(0));
  EXPECT_EQ(w->GetCurrentPage(), last);
  // The same page stays current, but its index drops from 1 to 0 because the page before it is
  // gone.
  EXPECT_EQ(w->GetPageIndex(), 0);
}

TEST_F(SeriesWindow, TextsAreUtf8) {
  auto w = Window("s");
  // The two bytes c2 bb are one character in UTF-8; read as Latin-1 they would show as two.
  w->SetNextText(TQ::YString("Weiter \xc2\xbb"));
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the c of "ck" would become part of \xbc.
  w->SetBackText(
      TQ::YString("\xc2\xab Zur\xc3\xbc"
                  "ck"));
  w->SetCancelText(TQ::YString("Abbrechen"));
  EXPECT_EQ(w->m_pNext->text(), QString::fromUtf8("Weiter »"));
  EXPECT_EQ(w->m_pBack->text(), QString::fromUtf8("« Zurück"));
  EXPECT_EQ(w->m_pCancel->text(), "Abbrechen");
}

}  // namespace
