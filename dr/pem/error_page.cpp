#include "dr/pem/error_page.h"

#include <string>

#include "dr/pem/main_window.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/win/winpe_tool.h"
#include "sup/core/global_objects.h"
#include "sup/winext/process_helpers.h"

YErrorPage::YErrorPage(YMainWindow* window, const TQ::YError& error)
    : YPageBase(window), m_error(error) {
  setupUi(this);
  m_pMessage->setText(QStringLiteral("Installation has failed with the following error: "));
  m_pErrorLog->setPlainText(QString::fromUtf8(m_error.GetSummary().c_str()));
}

void YErrorPage::showEvent(QShowEvent* event) {
  m_window->SetBackVisible(false);
  m_window->SetNextVisible(false);
  m_window->SetCancelText(TQ::YString("Exit DR and Reboot System"));
  // Shown again, the page must not open Notepad twice per click.
  connect(m_pViewLog, &QPushButton::clicked, this, &YErrorPage::SlotViewLog, Qt::UniqueConnection);
  QDialog::showEvent(event);
}

void YErrorPage::SlotViewLog() {
  // The application's own log is never opened: the global trace is the
  // file there is. Quoted, a path with blanks stays one argument.
  TQ::YLogBase* logger = SvcGetGlobalLogger();
  if (!logger) return;
  const std::string command = "notepad.exe " + TQ::QuoteWindowsArgument(logger->GetPath());
  SvcExecuteShellCommand(command.c_str(), 0);
}
