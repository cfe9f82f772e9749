/*
 * Hides Back and Next and sets the message only when the page is shown, so it reflects the
 * installer's mode at that moment.
 */
#include "ui/gin/complete_page.h"

#include "ui/gin/gin_catalogue.h"
#include "ui/gin/main_window.h"
#include "ui/gui/gui_catalogue.h"

YCompletePage::YCompletePage(YMainWindow* window) : YPageBase(window) { setupUi(this); }

void YCompletePage::PageShown() {
  m_window->SetBackVisible(false);
  m_window->SetNextVisible(false);
  m_window->SetCancelText(GinText(GIN_FINISH_TEXT));
  m_pMessage->setText(GuiText(GinCompleteMessage(m_installer->GetMode())));
}
