/*
 * Polls the installer from a timer on the window's own thread and mirrors its state in the page.
 * PageShown sets the bar's range from the run and starts the timer; each tick copies the status
 * and count, then asks whether the run is over. An error met in a tick becomes an error page.
 */
#include "ui/gin/progress_page.h"

#include <QCoreApplication>
#include <QTimerEvent>

#include "ui/gin/gin_catalogue.h"
#include "ui/gin/main_window.h"
#include "ui/gui/gui_catalogue.h"

YProgressPage::YProgressPage(YMainWindow* window) : YPageBase(window) { setupUi(this); }

void YProgressPage::PageShown() {
  m_window->SetBackEnabled(false);
  m_window->SetNextEnabled(false);
  m_pProgress->reset();
  m_pProgress->setMaximum(static_cast<int>(m_installer->GetMaxCount()));
  m_pProgress->setMinimum(0);
  m_pProgress->setValue(0);
  // Ends a timer left from an earlier showing, so that just one drives the page.
  StopTimer();
  m_timerId = startTimer(TIMER_MS);
  m_pMessage->setText(GuiText(GinProgressMessage(m_installer->GetMode())));
}

void YProgressPage::StopTimer() {
  if (m_timerId != 0) killTimer(m_timerId);
  m_timerId = 0;
}

void YProgressPage::timerEvent(QTimerEvent* event) {
  if (event->timerId() != m_timerId) {
    YPageBase::timerEvent(event);
    return;
  }
  try {
    m_pCurrentFile->setText(QString::fromUtf8(m_installer->GetStatus().c_str()));
    m_pProgress->setValue(static_cast<int>(m_installer->GetCompletedCount()));
    QCoreApplication::processEvents();
    if (m_installer->IsComplete()) {
      Next();
      StopTimer();
    }
  } catch (const TQ::YError& error) {
    // Stopped before the error is shown, or later ticks could bring up the same error again.
    StopTimer();
    ShowErrorPage(error);
  }
}

void YProgressPage::Cancel() {
  try {
    m_installer->Stop();
  } catch (const TQ::YError&) {
  }
  // The timer runs on: its next tick meets the run's own end.
  ShowErrorPage();
}
