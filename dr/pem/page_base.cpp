/*
 * Gives the wizard's pages their common ground. The constructor takes addresses out of the window
 * and its application, so both must outlive the page. The path helpers translate between the
 * Windows paths the program works with and the host paths Qt opens.
 */
#include "dr/pem/page_base.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <string>

#include "dr/pem/error_page.h"
#include "dr/pem/main_window.h"
#include "dr/pem/pem_app.h"
#include "dr/pem/pem_catalogue.h"
#include "platform/win_path.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_winpe_util.h"
#include "sup/config/path_map.h"
#include "ui/gui/gui_catalogue.h"

QString HostPicturePath(const char* name) {
  const std::string windowsPath = TQ::YUtil::GetPathName(PATHRESOURCE, TQ::YString(name));
  std::string host;
  // Without a host form the Windows path is returned as it is, so the caller gets a path that may
  // not open rather than an error.
  if (platform::ToHostPath(windowsPath, &host) != 0) host = windowsPath;
  return QString::fromStdString(host);
}

YPageBase::YPageBase(YMainWindow* window)
    : YWizardPage(window),
      m_window(window),
      m_context(&window->m_context),
      m_manager(&window->m_manager),
      m_log(&window->GetApp()->GetLog()),
      m_main(&window->GetApp()->GetMain()) {}

YPageBase::~YPageBase() {}

YSeriesDialog* YPageBase::MakeErrorPage(const TQ::YError& error) {
  return new YErrorPage(m_window, error);
}

TQ::YString YPageBase::ServerInfoPath() {
  // AppendPathSep supplies the backslash between volume and folder, so the rest starts without
  // one.
  return TQ::YString(TQ::YUtil::AppendPathSep(TQ::YWinUtil::GetBootVolume(), TQ::YString("\\")) +
                     "Serverinfo\\serverinfo.xml");
}

TQ::YString YPageBase::ChooseDriverPackage() {
  const QString path = QFileDialog::getOpenFileName(this, GuiText(PEM_DRIVER_CAPTION), QString(),
                                                    GuiText(PEM_DRIVER_FILTER));
  // A cancelled file dialog gives an empty path, which must not go through the path conversion.
  if (path.isEmpty()) return TQ::YString();
  return TQ::YString(platform::ToWindowsPath(path.toStdString()));
}

bool YPageBase::eventFilter(QObject* watched, QEvent* event) {
  // Modifiers are not looked at, so Shift+F10 matches here too.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F10) {
    TQ::YWinpeUtil::CreateConsoleBox();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
