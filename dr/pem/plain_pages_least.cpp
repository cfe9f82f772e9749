/*
 * Builds four wizard pages that differ only in their title, each through the constructor of the
 * titled base page.
 */
#include "dr/pem/plain_pages_least.h"

#include <QLabel>
#include <QVBoxLayout>

YTitledPage::YTitledPage(YMainWindow* window, const QString& title) : YPageBase(window) {
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(title, this);
  // The object name lets the label be found with findChild, as there is no member for it.
  label->setObjectName(QStringLiteral("m_pTitle"));
  layout->addWidget(label);
  // The stretch takes the spare height and keeps the title at the top.
  layout->addStretch();
}

YNetworkPage::YNetworkPage(YMainWindow* window)
    : YTitledPage(window, QStringLiteral("Network Configuration")) {}

YNetworkStatusPage::YNetworkStatusPage(YMainWindow* window)
    : YTitledPage(window, QStringLiteral("Network Status")) {}

YVolumeSelectPage::YVolumeSelectPage(YMainWindow* window)
    : YTitledPage(window, QStringLiteral("Volume Selection")) {}

YStatusPage::YStatusPage(YMainWindow* window)
    : YTitledPage(window, QStringLiteral("Restore Status")) {}
