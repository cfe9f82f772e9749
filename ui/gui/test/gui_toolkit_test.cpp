// The toolkit in one process on the offscreen platform: the application's
// catalogue, the message boxes, the error box, translation, the language
// box and the helpers.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QIcon>
#include <QPixmap>
#include <memory>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "sup++/core/y_error.h"
#include "sup/test/support/trace_capture.h"
#include "sup/trace/language.h"
#include "support/gui_machine.h"
#include "ui/gui/gui_application.h"
#include "ui/gui/gui_catalogue.h"
#include "ui/gui/gui_util.h"
#include "ui/gui/language_combo_box.h"
#include "ui/gui/translator_base.h"

namespace {

// The suite without the catalogue runs first; the next links it.
using GuiWithoutCatalogue = GuiSuite;

// No catalogue is linked at this point, since this suite never calls MakeApp, so building the
// application has to fail with the error checked here.
TEST_F(GuiWithoutCatalogue, ApplicationThrowsTheLoadsStatusAndTracesIt) {
  TraceCapture trace;
  try {
    GuiTestApp app(main_);
    FAIL() << "built without its catalogue";
  } catch (const TQ::YError& error) {
    EXPECT_EQ(error.GetCcode(), 29u);
    EXPECT_EQ(error.GetMessageMask(), static_cast<TRACE_MESSAGE>(CRITICAL));
    EXPECT_STREQ(error.GetFunction(), "YGuiApplication::YGuiApplication");
  }
  bool traced = false;
  // One captured line that names the constructor is enough, wherever it stands in the trace.
  for (const TraceCapture::Line& line : trace.Lines())
    traced |= line.text.find("YGuiApplication::YGuiApplication") != std::string::npos;
  EXPECT_TRUE(traced);
  // The Qt application went with the failed construction.
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

class GuiToolkit : public GuiSuite {
 protected:
  // The base set-up must run first, because it creates the machine and starts the library that
  // MakeApp needs. The tests below share the one application through app_.
  static void SetUpTestSuite() {
    GuiSuite::SetUpTestSuite();
    MakeApp();
  }
};

TEST_F(GuiToolkit, PluginsAreLookedForBesideTheProgramOnly) {
  const QStringList paths = QCoreApplication::libraryPaths();
  // Asserted, not expected: the next check reads paths[0], which an empty list does not have.
  ASSERT_EQ(paths.size(), 1);
  EXPECT_EQ(paths[0].toStdString(),
            (LibraryMachine::root() / "C" / "App" / "win" / "x86_64").string());
}

TEST_F(GuiToolkit, ErrorBoxShowsDescriptionAndStatusUnderItsTitle) {
  TQ::YError error(CRITICAL, 5, TQ::YERROR_KIND_STATUS, 1, "file", "function", nullptr);
  QString text, title;
  int buttons = 0;
  // The answer is queued before DisplayError, because that call waits until the box is closed. The
  // lambda copies text, title and button count while the box exists and clicks Ok as its last act.
  AnswerNextMessageBox([&](QMessageBox* box) {
    text = box->text();
    title = box->windowTitle();
    buttons = box->buttons().size();
    box->button(QMessageBox::Ok)->click();
  });
  YGUtil::DisplayError(error);
  EXPECT_EQ(text, YGUtil::ErrorText(error));
  EXPECT_TRUE(text.startsWith("<br>" + GuiText(GUI_ERROR_LINE_1) + "<br>")) << text.toStdString();
  const QString line2 = GuiText(GUI_ERROR_LINE_2).replace("%1", error.GetDescription());
  EXPECT_TRUE(text.contains("<br>" + line2 + "<br>")) << text.toStdString();
  EXPECT_TRUE(text.endsWith(GuiText(GUI_ERROR_LINE_3).replace("%1", "5"))) << text.toStdString();
  EXPECT_FALSE(QString(error.GetDescription()).isEmpty());
  EXPECT_EQ(title, GuiText(GUI_ERROR_TITLE));
  EXPECT_EQ(buttons, 1);
}

TEST_F(GuiToolkit, InformationAndQuestionAnswerByTheButtonPressed) {
  struct Case {
    bool question;
    QMessageBox::StandardButton press;  // NoButton: the box is closed
    bool expected;
  };
  // The last row closes the question without pressing a button and expects false, the same answer
  // as for No.
  const Case cases[] = {
      {false, QMessageBox::Ok, true},
      {true, QMessageBox::Yes, true},
      {true, QMessageBox::No, false},
      {true, QMessageBox::NoButton, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "question " << c.question << " press " << c.press);
    QString text, title;
    AnswerNextMessageBox([&](QMessageBox* box) {
      text = box->text();
      title = box->windowTitle();
      if (c.press == QMessageBox::NoButton)
        box->close();
      else
        box->button(c.press)->click();
    });
    const bool answer = c.question ? app_->Question("a", "b") : app_->Information("a", "b");
    EXPECT_EQ(answer, c.expected);
    // The first argument is the text of the box and the second its title, for both calls.
    EXPECT_EQ(text, "a");
    EXPECT_EQ(title, "b");
  }
}

class TestTranslator : public YTranslatorBase {
 public:
  // The map is loaded here because the base cannot do it: while the base's constructor runs, this
  // class's LoadStringMap is not yet in force.
  TestTranslator() : YTranslatorBase(nullptr) { LoadStringMap(); }

 protected:
  // World goes under the empty context, and Again is added twice under page so that the second id
  // must win.
  void LoadStringMap() override {
    AddStringMap(TQ::YString("page"), TQ::YString("Hello"), GUI_LANGUAGE_FIRST);
    AddStringMap(TQ::YString("World"), GUI_LANGUAGE_FIRST + 1);
    AddStringMap(TQ::YString("page"), TQ::YString("Again"), GUI_LANGUAGE_FIRST + 2);
    AddStringMap(TQ::YString("page"), TQ::YString("Again"), GUI_LANGUAGE_FIRST + 3);
  }
};

TEST_F(GuiToolkit, TranslationFallsBackToTheEmptyContextThenToQt) {
  TestTranslator translator;
  struct Case {
    const char* context;
    const char* source;
    QString expected;
  };
  // For page/World the lookup under page fails and the one under the empty context succeeds. For
  // other/Hello both fail, as Hello is mapped under page alone, and QTranslator answers with an
  // empty string.
  const Case cases[] = {
      {"page", "Hello", GuiText(GUI_LANGUAGE_FIRST)},
      {"page", "World", GuiText(GUI_LANGUAGE_FIRST + 1)},   // context without that text
      {"other", "World", GuiText(GUI_LANGUAGE_FIRST + 1)},  // context not in the map
      {"page", "Again", GuiText(GUI_LANGUAGE_FIRST + 3)},   // the later id replaced the first
      {"other", "Hello", QString()},                        // Qt's own answer: none
      {"page", "hello", QString()},                         // texts compare with case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.context) + "/" + c.source);
    EXPECT_EQ(translator.translate(c.context, c.source, nullptr, -1), c.expected);
  }
}

// Pauses of the calling thread are counted; other threads still sleep.
std::thread::id g_counted;
// Only the counted thread adds to it, so it needs no lock.
std::vector<uint32_t> g_pauses;
void CountPause(uint32_t ms) {
  if (std::this_thread::get_id() == g_counted)
    g_pauses.push_back(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST_F(GuiToolkit, GuiDispatchPausesInWholeStepsOfHalfASecond) {
  // The thread is recorded before CountPause is installed; otherwise its pauses would be slept and
  // not counted.
  g_counted = std::this_thread::get_id();
  platform::Pause previous = platform::SetPause(&CountPause);
  // The number of steps is ms / 500 rounded down, but at least one: 999 gives 1, 1499 gives 2,
  // 1700 gives 3, and 0 still gives 1.
  const std::pair<uint32_t, size_t> cases[] = {{0, 1}, {999, 1}, {1000, 2}, {1499, 2}, {1700, 3}};
  for (const auto& [ms, steps] : cases) {
    g_pauses.clear();
    YGUtil::GuiDispatch(ms);
    EXPECT_EQ(g_pauses, std::vector<uint32_t>(steps, 500)) << ms << " ms";
  }
  // The pause function is global to the process, so the earlier one is put back for the tests that
  // follow.
  platform::SetPause(previous);
}

TEST_F(GuiToolkit, OnlyFoldersHaveAPictureAndEveryTypeTheSameName) {
  const QIcon folder = YGUtil::GetIcon(0x602);
  ASSERT_FALSE(folder.isNull());
  // An icon can be non-null and still have no picture; a pixmap of the full size shows that one
  // was loaded.
  EXPECT_EQ(folder.pixmap(16, 16, QIcon::Normal, QIcon::Off).size(), QSize(16, 16));
  EXPECT_TRUE(YGUtil::GetIcon(0x603).isNull());
  EXPECT_EQ(YGUtil::GetTypeName(0x602), GuiText(GUI_TYPE_NAME));
  EXPECT_EQ(YGUtil::GetTypeName(0x603), YGUtil::GetTypeName(0x602));
}

// The buffer holds the three-letter codes used here with their terminating zero, and stays an
// empty string if the call writes nothing.
std::string Language() {
  char code[8] = "";
  SvcGetLanguage(sizeof code, code);
  return code;
}

TEST_F(GuiToolkit, LanguageBoxSwitchesOnlyWhenAnItemIsChosen) {
  // The test starts from spa and not from eng, the language of item 0, so that a switch caused by
  // filling the box would be noticed.
  ASSERT_EQ(SvcSetLanguage("spa"), 0u);
  YLanguageComboBox box(nullptr);
  EXPECT_EQ(Language(), "spa");  // building it chose no language
  ASSERT_EQ(box.count(), 8);
  EXPECT_EQ(box.itemText(7), GuiText(GUI_LANGUAGE_FIRST + 7));
  box.setCurrentIndex(7);
  EXPECT_EQ(Language(), "ger");
  EXPECT_EQ(box.currentIndex(), 7);
  // The box's own signal reaches the same slot.
  static_cast<QComboBox&>(box).setCurrentIndex(1);
  EXPECT_EQ(Language(), "jpn");
  // The eight items have the indexes 0 to 7, so 8 is just past the end and jpn from the step
  // before must remain.
  box.setCurrentIndex(8);  // no such item: no language
  EXPECT_EQ(Language(), "jpn");
  box.setCurrentIndex(0);
  EXPECT_EQ(Language(), "eng");
}

}  // namespace
