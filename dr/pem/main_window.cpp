/*
 * Builds the wizard's frame and brings up the environment its pages work in. The constructor sets
 * texts, banner and shortcut, then prepares WinPE and starts the agent's steps, throwing if the
 * start-up reports a status other than 0. Initialize has to be called afterwards to add the pages
 * and show the first. Errors of a page come back through PageFailed, and done ends the run.
 */
#include "dr/pem/main_window.h"

#include <QPixmap>
#include <string>

#include "dr/pem/complete_page.h"
#include "dr/pem/network_page.h"
#include "dr/pem/network_status_page.h"
#include "dr/pem/page_base.h"
#include "dr/pem/pem_app.h"
#include "dr/pem/status_page.h"
#include "dr/pem/volume_select_page.h"
#include "dr/pem/welcome_page.h"
#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_winpe_util.h"
#include "sup/config/path_map.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"
#include "sup/trace/trace.h"
#include "ui/gui/gui_catalogue.h"

namespace {

const char kFile[] = "dr\\pem\\YMainWindow";

TQ::YString Utf8(const QString& text) { return TQ::YString(text.toUtf8().toStdString()); }

}  // namespace

YMainWindow::YMainWindow(YPemApp* app)
    : YSeriesWindow(nullptr, Qt::Window | Qt::WindowMinimizeButtonHint), m_app(app) {
  setWindowTitle(QStringLiteral("Varnolt Bare Metal Recovery"));
  SetNextText(Utf8(GuiText(GUI_NEXT_TEXT)));
  SetBackText(Utf8(GuiText(GUI_BACK_TEXT)));
  SetCancelText(Utf8(GuiText(GUI_CANCEL_TEXT)));
  m_pBanner->setPixmap(QPixmap(HostPicturePath("install.bmp")));
  m_consoleShortcut = new QShortcut(QKeySequence(QStringLiteral("Shift+F10")), this);
  // The shortcut works whichever child widget has the focus, as long as this window is the active
  // one.
  m_consoleShortcut->setContext(Qt::WindowShortcut);
  connect(m_consoleShortcut, &QShortcut::activated, this, &YMainWindow::SlotOpenCmdWindow);

  const bool drDebug = app->GetMain().CheckCommandlineOption(TQ::YString("-drDebug"));
  SvcGetGlobal()->GetWinpeUtil().InitializePE(!drDebug);
  // Comes after InitializePE, so the agent's steps start once the WinPE preparation is over.
  const uint32_t status = SvcInitialize(AGENT_STARTUP_FLAGS, 0, nullptr);
  if (status != 0)
    TQ::YRaise(CRITICAL, status, TQ::YERROR_KIND_STATUS, __LINE__, kFile,
               "YMainWindow::YMainWindow");
}

YMainWindow::~YMainWindow() {}

void YMainWindow::Initialize() {
  YSeriesWindow::Initialize();
  // The order of these calls is the order of the wizard, and index 0 below is the welcome page.
  AddPage(new YWelcomePage(this));
  AddPage(new YNetworkPage(this));
  AddPage(new YNetworkStatusPage(this));
  AddPage(new YVolumeSelectPage(this));
  AddPage(new YStatusPage(this));
  AddPage(new YCompletePage(this));
  SetPageIndex(0);
}

void YMainWindow::done(int reply) {
  // IsEnding() is true just while the base class ends the dialog, and the flag is cleared again
  // afterwards.
  m_ending = true;
  YSeriesWindow::done(reply);
  m_ending = false;
}

void YMainWindow::PageFailed(const TQ::YError& error) {
  // The cast gives null for a missing page as well as for one of another class, and both fall back
  // to the base window's handling.
  if (auto* page = dynamic_cast<YPageBase*>(GetCurrentPage()))
    page->ShowErrorPage(error);
  else
    YSeriesWindow::PageFailed(error);
}

void YMainWindow::SlotOpenCmdWindow() { TQ::YWinpeUtil::CreateConsoleBox(); }
