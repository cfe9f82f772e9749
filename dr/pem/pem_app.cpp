/*
 * Sets up the wizard's messages and tracing, runs its window and filters its events. The
 * constructor loads the message catalogue, writes the trace levels to the configuration and starts
 * a timer that keeps applying them from there. The configuration is thus the link between start
 * and timer: a level edited there takes effect while the wizard runs. The event filter sits on the
 * application object and so sees the events of the windows before they do.
 */
#include "dr/pem/pem_app.h"

#include <QKeyEvent>

#include "dr/pem/main_window.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_winpe_util.h"
#include "sup/core/global_objects.h"
#include "sup/trace/message_catalogue.h"
#include "sup/trace/trace.h"

namespace {

const char kFile[] = "dr\\pem\\YPemApp";
constexpr uint32_t kMessageGroup = 99;
const char kTraceLevels[] = "critical,vds,dr";

void SetEnabledMessages(const TQ::YString& list) {
  // There may be no global object; the list is then dropped without an error.
  if (TQ::YGlobal* global = SvcGetGlobal()) global->SetEnabledMessages(list);
}

}  // namespace

YPemApp::YPemApp(TQ::YMain& main)
    : YGuiApplication(main),
      m_messageLoader(&YPemApp::LoadEnabledMessages, MESSAGE_LOADER_MS,
                      TQ::YString("Message loader"), true) {
  const uint32_t status = SvcLoadMessage(kMessageGroup, "xxxpem");
  // Raised before the timer starts: a constructor that throws does not get its destructor run, so
  // the Stop there would not be reached.
  if (status != 0)
    TQ::YRaise(CRITICAL, status, TQ::YERROR_KIND_STATUS, __LINE__, kFile, "YPemApp::YPemApp");
  SetEnabledMessages(TQ::YString(kTraceLevels));
  // The loader rereads this entry on each run, so the levels must be stored as well as set, or its
  // next run would replace them with whatever the entry held before.
  TQ::YProfile().PutString(TQ::YString("debug"), TQ::YString("debugOutput"),
                           TQ::YString(kTraceLevels));
  m_messageLoader.Start();
  installEventFilter(this);
}

YPemApp::~YPemApp() {
  SvcUnloadMessage(kMessageGroup);
  m_messageLoader.Stop();
  m_mainWindow.Reset();
}

int YPemApp::Run() {
  m_mainWindow.Reset(new YMainWindow(this));
  m_mainWindow->Initialize();
  return m_mainWindow->exec();
}

void YPemApp::LoadEnabledMessages() {
  SetEnabledMessages(
      TQ::YProfile().GetString(TQ::YString("debug"), TQ::YString("debugOutput"), TQ::YString("")));
}

bool YPemApp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shift is tested as a bit, so Ctrl+Shift+F10 works too, while F10 without Shift goes on to
    // the watched object.
    if (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::ShiftModifier)) {
      TQ::YWinpeUtil::CreateConsoleBox();
      return true;
    }
    // QDialog rejects itself on Escape, so the key is swallowed before a dialog sees it.
    if (key->key() == Qt::Key_Escape) return true;
  } else if (event->type() == QEvent::Close) {
    // Qt 6 ends a dialog through a close event too: the one the wizard
    // asks for itself passes.
    auto* window = qobject_cast<YMainWindow*>(watched);
    // The cast is null for other objects, so message boxes and other dialogs still close.
    if (window && !window->IsEnding()) {
      event->ignore();
      return true;
    }
  }
  return YGuiApplication::eventFilter(watched, event);
}
