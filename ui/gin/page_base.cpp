/*
 * Gives each page its window, installer, log and main object, and turns an error of PageShown into
 * an error page.
 */
#include "ui/gin/page_base.h"

#include <QShowEvent>

#include "ui/gin/error_page.h"
#include "ui/gin/gin_main.h"
#include "ui/gin/main_window.h"

// GinApp() is null until YGinMain's constructor has built the application, so pages can be made
// only after that.
YPageBase::YPageBase(YMainWindow* window)
    : YWizardPage(window),
      m_window(window),
      m_installer(&GinApp()->GetInstaller()),
      m_log(&GinApp()->GetInstaller().GetLog()),
      m_main(&GinApp()->GetMain()) {}

YPageBase::~YPageBase() {}

YSeriesDialog* YPageBase::MakeErrorPage(const TQ::YError& error) {
  return new YErrorPage(m_window, error);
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
