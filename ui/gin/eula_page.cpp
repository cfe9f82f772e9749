/*
 * Lets the wizard go on only while the licence box is ticked. Each showing loads the licence text
 * again and sets Next from the box's present state; after that each click sets it anew.
 */
#include "ui/gin/eula_page.h"

#include <QUrl>

#include "sup++/util/path_util.h"
#include "sup/config/path_map.h"
#include "ui/gin/gin_catalogue.h"
#include "ui/gin/host_path.h"
#include "ui/gin/main_window.h"
#include "ui/gui/gui_catalogue.h"

YEulaPage::YEulaPage(YMainWindow* window) : YPageBase(window) { setupUi(this); }

bool YEulaPage::ShouldShow() const { return !m_installer->IsProductInstalled(); }

void YEulaPage::PageShown() {
  m_pAgreeCheckBox->setText(GuiText(GIN_AGREE_TEXT));
  const TQ::YString licence =
      ExpandMacros(TQ::YUtil::GetPathName(PATHAPPROOT, TQ::YString("license_eng.htm")));
  m_pEula->setSource(QUrl::fromLocalFile(HostPath(licence)));
  // Shown again, the page must not run the slot twice per click.
  connect(m_pAgreeCheckBox, &QCheckBox::clicked, this, &YEulaPage::SlotAgreeCheckBoxClicked,
          Qt::UniqueConnection);
  // No click has come yet when the page appears, so Next is brought in line with the box here.
  SlotAgreeCheckBoxClicked();
}

void YEulaPage::SlotAgreeCheckBoxClicked() {
  m_window->SetNextEnabled(m_pAgreeCheckBox->isChecked());
}

void YEulaPage::Next() { m_window->RemovePage(this); }
