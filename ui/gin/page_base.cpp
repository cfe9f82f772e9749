#include "ui/gin/page_base.h"

#include <QShowEvent>

#include "ui/gin/error_page.h"
#include "ui/gin/gin_main.h"
#include "ui/gin/main_window.h"

namespace {

constexpr uint32_t kCancelledLevel = 48;  // INS_EXC
constexpr uint32_t kCancelledCode = 66;

}  // namespace

YPageBase::YPageBase(YMainWindow* window)
    : YSeriesDialog(window),
      m_window(window),
      m_installer(&GinApp()->GetInstaller()),
      m_log(&GinApp()->GetInstaller().GetLog()),
      m_main(&GinApp()->GetMain()) {}

YPageBase::~YPageBase() {}

void YPageBase::ShowErrorPage(const TQ::YError& error) {
  m_window->AddPage(new YErrorPage(m_window, error));
  m_window->SetPageIndex(m_window->GetPageCount() - 1);
}

void YPageBase::ShowErrorPage() {
  ShowErrorPage(
      TQ::YError(kCancelledLevel, kCancelledCode, TQ::YERROR_KIND_STATUS, 0, "", "", nullptr));
}

TQ::YString YPageBase::ExpandMacros(const TQ::YString& text) const {
  return m_installer->ExpandMacros(text);
}

void YPageBase::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  try {
    PageShown();
  } catch (const TQ::YError& error) {
    ShowErrorPage(error);
  }
}
