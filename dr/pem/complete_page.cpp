/*
 * Whenever the page is shown, hides Back and Next and leaves Cancel enabled as the reboot button.
 */
#include "dr/pem/complete_page.h"

#include "dr/pem/main_window.h"

YCompletePage::YCompletePage(YMainWindow* window) : YPageBase(window) { setupUi(this); }

void YCompletePage::showEvent(QShowEvent*) {
  m_window->SetBackVisible(false);
  m_window->SetNextVisible(false);
  m_window->SetCancelText(TQ::YString("Reboot System Now"));
  m_window->SetCancelEnabled(true);
}
