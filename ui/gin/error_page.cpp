/*
 * Reports a failed run: the constructor fixes the summary text, PageShown leaves Cancel as the
 * only button, and SlotViewLog loads the log file on demand.
 */
#include "ui/gin/error_page.h"

#include <QFile>

#include "ui/gin/gin_catalogue.h"
#include "ui/gin/host_path.h"
#include "ui/gin/main_window.h"
#include "ui/gui/gui_catalogue.h"

YErrorPage::YErrorPage(YMainWindow* window, const TQ::YError& error)
    : YPageBase(window), m_error(error) {
  setupUi(this);
  m_pMessage->setText(QStringLiteral("Installation has failed with the following error: ") +
                      QString::fromUtf8(m_error.GetSummary().c_str()));
}

void YErrorPage::PageShown() {
  m_window->SetBackVisible(false);
  m_window->SetNextVisible(false);
  m_window->SetCancelText(GinText(GIN_FINISH_TEXT));
  // Each showing starts with the log hidden, even if it was opened before.
  m_pErrorLog->hide();
  // Shown again, the page must not read the log twice per click.
  connect(m_pViewLog, &QPushButton::clicked, this, &YErrorPage::SlotViewLog, Qt::UniqueConnection);
}

void YErrorPage::SlotViewLog() {
  m_pErrorLog->show();
  m_pErrorLog->clear();
  QFile log(HostPath(m_log->GetPath()));
  // If the file cannot be opened, the view stays visible but empty.
  if (log.open(QIODevice::ReadOnly)) m_pErrorLog->setPlainText(QString::fromUtf8(log.readAll()));
}
