/*
 * Dresses the series window as the installer's, fills it with pages and routes their errors. The
 * AddPage calls set the order of the wizard.
 */
#include "ui/gin/main_window.h"

#include <QPixmap>

#include "sup++/util/path_util.h"
#include "sup/config/path_map.h"
#include "ui/gin/complete_page.h"
#include "ui/gin/eula_page.h"
#include "ui/gin/gin_catalogue.h"
#include "ui/gin/host_path.h"
#include "ui/gin/path_discovery_page.h"
#include "ui/gin/progress_page.h"
#include "ui/gui/gui_catalogue.h"

YMainWindow::YMainWindow(QWidget* parent)
    : YSeriesWindow(parent, Qt::Window | Qt::WindowMinimizeButtonHint) {
  setWindowTitle(GuiText(GIN_WINDOW_TITLE));
  SetNextText(GinText(GIN_NEXT_TEXT));
  SetBackText(GinText(GIN_BACK_TEXT));
  SetCancelText(GinText(GIN_CANCEL_TEXT));
  m_pBanner->setPixmap(
      QPixmap(HostPath(TQ::YUtil::GetPathName(PATHRESOURCE, TQ::YString("install.bmp")))));
}

YMainWindow::~YMainWindow() {}

void YMainWindow::Initialize() {
  AddPage(new YEulaPage(this));
  AddPage(new YPathDiscoveryPage(this));
  AddPage(new YProgressPage(this));
  AddPage(new YCompletePage(this));
  // Comes last: the base picks the first page to show from those already added.
  YSeriesWindow::Initialize();
}

void YMainWindow::PageFailed(const TQ::YError& error) {
  // A page of the installer shows the error itself, through its own MakeErrorPage; with no such
  // page current, the base window handles it.
  if (auto* page = dynamic_cast<YPageBase*>(GetCurrentPage()))
    page->ShowErrorPage(error);
  else
    YSeriesWindow::PageFailed(error);
}
