/*
 * Waits on one page for the disaster recovery object to be restored. Showing the page starts a
 * timer and hiding it stops the timer; each tick looks for the server-info document. A found
 * document is not acted on in the tick but posted as an event, so it reaches customEvent the same
 * way as the events for the earlier steps. That handler changes the status text and, on the last
 * event, turns the page. An error during the look ends the poll and goes to the error page.
 */
#include "dr/pem/network_status_page.h"

#include <QShowEvent>
#include <QTimerEvent>

#include "dr/pem/main_window.h"
#include "dr/pem/restore_events.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_file_util.h"

namespace {

const char kPortalDefault[] = "https://account.varnolt.example";

QString RestoreMessage() {
  const TQ::YString portal = TQ::YProfile().GetString(
      TQ::YString("dr"), TQ::YString("accountPortal"), TQ::YString(kPortalDefault));
  // The label text is HTML, so the configured address is escaped: an ampersand or angle bracket in
  // it would otherwise be read as markup.
  return QStringLiteral(
             "<p>The system is now ready to perform a restore. Please login to your Varnolt "
             "Networks account at %1, go to your Varnolt Backup Service and click "
             "&quot;Restore&quot; "
             "on this machine within the restore browser. You will need to enter the IP address of "
             "this machine listed below to start the restore. Please allow a few minutes for the "
             "connection to be established after pressing Restore.</p>")
      .arg(QString::fromUtf8(portal.c_str()).toHtmlEscaped());
}

}  // namespace

YNetworkStatusPage::YNetworkStatusPage(YMainWindow* window) : YPageBase(window) {
  setupUi(this);
  m_pRestoreMessage->setText(RestoreMessage());
}

void YNetworkStatusPage::ShowBusy() {
  // A range of 0 to 0 turns a QProgressBar into a busy indicator without a percentage.
  m_progressBar->setRange(0, 0);
  m_progressBar->setValue(-1);
}

void YNetworkStatusPage::showEvent(QShowEvent* event) {
  m_pIpAddressValue->setText(m_window->m_ipAddress);
  m_pStatusText->setText(QStringLiteral("Awaiting connection..."));
  ShowBusy();
  m_window->SetNextEnabled(false);
  m_window->SetBackEnabled(true);
  m_window->SetCancelEnabled(true);
  m_catcher.SetTarget(this);
  // A poll still running from an earlier show must end first; startTimer would overwrite its id
  // and nothing could kill it any more.
  StopPoll();
  m_timerId = startTimer(POLL_MS);
  QDialog::showEvent(event);
}

void YNetworkStatusPage::hideEvent(QHideEvent* event) {
  // Back ends the poll at once, not at its next tick.
  StopPoll();
  QDialog::hideEvent(event);
}

void YNetworkStatusPage::StopPoll() {
  if (m_timerId) killTimer(m_timerId);
  m_timerId = 0;
}

bool YNetworkStatusPage::DoesServerInfoExist() const {
  return TQ::YFileUtil::DoesFileExist(ServerInfoPath());
}

void YNetworkStatusPage::timerEvent(QTimerEvent* event) {
  // A stopped poll leaves m_timerId at 0, which no running timer has, so a late tick is dropped
  // here.
  if (event->timerId() != m_timerId) return;
  if (!isVisible()) {
    StopPoll();
    return;
  }
  try {
    if (DoesServerInfoExist()) {
      // Stopping before the post keeps later ticks from posting the event, and so turning the
      // page, a second time.
      StopPoll();
      // Posted rather than handled here, so the page turns after this handler has returned. Qt
      // owns the event from here on and deletes it.
      QCoreApplication::postEvent(this, new YDrObjectRestoreCompleteEvent);
    }
  } catch (const TQ::YError& error) {
    StopPoll();
    ShowErrorPage(error);
  }
}

void YNetworkStatusPage::customEvent(QEvent* event) {
  // An event may still be queued when the operator goes back; handling it then would turn the page
  // from wherever the wizard now is.
  if (!isVisible()) return;
  switch (static_cast<int>(event->type())) {
    case DR_CONN_ESTABLISHED_EVENT:
      m_pStatusText->setText(QStringLiteral("Beginning restore process..."));
      ShowBusy();
      break;
    case DR_OBJECT_RESTORE_BEGIN_EVENT:
      m_pStatusText->setText(QStringLiteral("Restoring vital information..."));
      ShowBusy();
      break;
    case DR_OBJECT_RESTORE_COMPLETE_EVENT:
      m_pStatusText->setText(QStringLiteral("Restoring file system..."));
      ShowBusy();
      m_window->SetNextEnabled(true);
      m_window->SetPageIndex(m_window->GetPageIndex() + 1);
      break;
    default:
      break;
  }
}
