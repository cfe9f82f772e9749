/*
 * Finds out whether the product is installed, sets the page up for that case and starts the
 * matching run. PageShown records the installed build and leaves the two options in a known state,
 * even where they are hidden. Next then reads the remove option and the path field, and
 * InstallMode works out the rest from the build.
 */
#include "ui/gin/path_discovery_page.h"

#include <QFileDialog>

#include "sup/core/brand.h"
#include "ui/gin/gin_catalogue.h"
#include "ui/gin/host_path.h"
#include "ui/gin/main_window.h"
#include "ui/gui/gui_catalogue.h"

namespace {

QString Qt8(const TQ::YString& text) { return QString::fromUtf8(text.c_str()); }

}  // namespace

YPathDiscoveryPage::YPathDiscoveryPage(YMainWindow* window) : YPageBase(window) {
  setupUi(this);
  connect(m_pBrowse, &QPushButton::clicked, this, &YPathDiscoveryPage::SlotBrowseForInstallPath);
}

YINS::YInstaller::MODE YPathDiscoveryPage::InstallMode() const {
  // Must come before the comparisons: NOT_INSTALLED is the largest uint32_t, so against a package
  // build of 1 it would count as newer and give a downgrade.
  if (m_build == NOT_INSTALLED) return YINS::YInstaller::MODE_INSTALL;
  const uint32_t package = SvcGetOEMDataEx()->buildNumber;
  if (m_build < package) return YINS::YInstaller::MODE_UPGRADE;
  if (m_build > package) return YINS::YInstaller::MODE_DOWNGRADE;
  return YINS::YInstaller::MODE_REINSTALL;
}

void YPathDiscoveryPage::PageShown() {
  m_window->SetBackEnabled(false);
  if (!m_installer->IsProductInstalled()) {
    m_path = m_installer->GetDefaultProductPath();
    m_build = NOT_INSTALLED;
    m_pMessage->setText(GuiText(GIN_NOT_INSTALLED_MESSAGE));
    m_pBrowse->show();
    m_pPath->setText(Qt8(m_path));
    // Hidden but still set, because Next asks the remove option whatever the user could see.
    m_pOptionInstallUpgrade->setChecked(true);
    m_pOptionRemove->setChecked(false);
    m_pOptionInstallUpgrade->hide();
    m_pOptionRemove->hide();
    return;
  }
  m_installer->GetInstalledProductInformation(m_path, m_version, m_build);
  // Filled although it is hidden below, since Next takes the path from this field and not from
  // m_path.
  m_pPath->setText(Qt8(m_path));
  m_pPath->hide();
  m_pBrowse->hide();
  if (m_main->CheckCommandlineOption(TQ::YString("-remove=Yes"))) {
    m_pOptionInstallUpgrade->hide();
    m_pOptionRemove->hide();
    m_pMessage->setText(GuiText(GIN_REMOVE_MESSAGE));
    m_pOptionRemove->setChecked(true);
    m_pOptionInstallUpgrade->setChecked(false);
    return;
  }
  // Only this branch waits for a choice; the two that returned above leave Next as it was, ready
  // to press.
  m_window->SetNextEnabled(false);
  m_pOptionInstallUpgrade->show();
  m_pOptionRemove->show();
  // Shown again, the page must not run the slot twice per click.
  connect(m_pOptionInstallUpgrade, &QRadioButton::clicked, this,
          &YPathDiscoveryPage::SlotOptionChosen, Qt::UniqueConnection);
  connect(m_pOptionRemove, &QRadioButton::clicked, this, &YPathDiscoveryPage::SlotOptionChosen,
          Qt::UniqueConnection);
  const YINS::YInstaller::MODE mode = InstallMode();
  m_pOptionInstallUpgrade->setText(
      GuiText(mode == YINS::YInstaller::MODE_UPGRADE     ? GIN_OPTION_UPGRADE
              : mode == YINS::YInstaller::MODE_DOWNGRADE ? GIN_OPTION_DOWNGRADE
                                                         : GIN_OPTION_REINSTALL));
  m_pOptionRemove->setText(GuiText(GIN_OPTION_REMOVE));
  m_pMessage->setText(Qt8(ExpandMacros(GinText(GIN_INSTALLED_MESSAGE))));
  // Neither option counts as chosen until the user picks one: a checked
  // radio button of a group cannot be unchecked without the group's
  // exclusivity off.
  for (QRadioButton* option : {m_pOptionInstallUpgrade, m_pOptionRemove}) {
    option->setAutoExclusive(false);
    option->setChecked(false);
    option->setAutoExclusive(true);
  }
}

void YPathDiscoveryPage::SlotBrowseForInstallPath() {
  const QString folder = QFileDialog::getExistingDirectory(this, GuiText(GIN_BROWSE_CAPTION),
                                                           QString(), QFileDialog::ShowDirsOnly);
  // An empty answer means the dialog was cancelled, and the path stays.
  if (!folder.isEmpty()) m_pPath->setText(Qt8(WindowsPath(folder)));
}

void YPathDiscoveryPage::SlotOptionChosen() { m_window->SetNextEnabled(true); }

void YPathDiscoveryPage::Next() {
  const TQ::YString path(m_pPath->text().toUtf8().toStdString());
  if (m_pOptionRemove->isChecked())
    m_installer->Start(path, YINS::YInstaller::MODE_REMOVE);
  else
    m_installer->Start(path, InstallMode());
  // Moves on only after Start, because the progress page reads the run's mode and rule count as it
  // is shown.
  YSeriesDialog::Next();
}
