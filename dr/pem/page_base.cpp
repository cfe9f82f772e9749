#include "dr/pem/page_base.h"

#include <QKeyEvent>

#include "dr/pem/error_page.h"
#include "dr/pem/main_window.h"
#include "dr/pem/pem_app.h"
#include "sup++/win/y_winpe_util.h"

namespace {

constexpr uint32_t kGenericLevel = 48;
constexpr uint32_t kGenericCode = 66;

}  // namespace

YPageBase::YPageBase(YMainWindow* window)
    : YSeriesDialog(window),
      m_window(window),
      m_log(&window->GetApp()->GetLog()),
      m_main(&window->GetApp()->GetMain()) {}

YPageBase::~YPageBase() {}

void YPageBase::ShowErrorPage(const TQ::YError& error) {
  m_window->AddPage(new YErrorPage(m_window, error));
  m_window->SetPageIndex(m_window->GetPageCount() - 1);
}

void YPageBase::ShowErrorPage() {
  ShowErrorPage(
      TQ::YError(kGenericLevel, kGenericCode, TQ::YERROR_KIND_STATUS, 0, "", "", nullptr));
}

bool YPageBase::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F10) {
    TQ::YWinpeUtil::CreateConsoleBox();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
