/*
 * Drives the last part of the recovery as a state machine on a timer. Each tick runs one step: a
 * pause, the disk layout, the display of the running restore, then the finalization. The catcher
 * supplies the progress and says when the restore is done; the manager does the layout and the
 * finalization on the window's recovery context. A TQ::YError from a step goes to the error page
 * and leaves the state where it was.
 */
#include "dr/pem/status_page.h"

#include <QPixmap>
#include <QTimerEvent>

#include "dr/pem/main_window.h"
#include "dr/pem/pem_app.h"
#include "dr/pem/pem_catalogue.h"
#include "dr/pem/work_item.h"
#include "sup++/core/y_error.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_winpe_util.h"
#include "sup/core/brand.h"
#include "sup/core/global_objects.h"
#include "ui/gui/gui_catalogue.h"

namespace {

// With drDebug the page goes through the same states but skips the layout, the page file, the
// log's move and the finalization.
bool DrDebug() { return TQ::YUtil::GlobalCheckCommandlineOption(TQ::YString("drDebug")); }

QString Text(const TQ::YString& text) { return QString::fromUtf8(text.c_str()); }

}  // namespace

YStatusPage::YStatusPage(YMainWindow* window) : YPageBase(window) { setupUi(this); }

void YStatusPage::showEvent(QShowEvent* event) {
  // A timer from an earlier show is ended first, so that only one drives the states.
  StopTimer();
  m_timerId = startTimer(PHASE_MS);
  try {
    DeleteServerInfo();
  } catch (const TQ::YError& error) {
    StopTimer();
    ShowErrorPage(error);
    return;
  }
  // The buttons are locked only once the document is deleted; Next comes back in CompleteRecovery.
  m_window->SetNextEnabled(false);
  m_window->SetBackEnabled(false);
  m_window->SetCancelEnabled(false);
  QDialog::showEvent(event);
}

void YStatusPage::StopTimer() {
  if (m_timerId) killTimer(m_timerId);
  m_timerId = 0;
}

void YStatusPage::timerEvent(QTimerEvent* event) {
  if (event->timerId() != m_timerId) return;
  try {
    Tick();
  } catch (const TQ::YError& error) {
    ShowErrorPage(error);
  }
}

void YStatusPage::Tick() {
  switch (m_state) {
    // The first tick only moves on, which gives the page time to appear: with 300 ms ticks the
    // layout starts about 600 ms after the show.
    case STATE_SHOWN:
      m_state = STATE_LAYOUT;
      break;
    case STATE_LAYOUT:
      // startDiskLayout processes events while the state is still STATE_LAYOUT, so a live timer
      // could enter this case again and start a second layout. Stopping it also means that an
      // error thrown there leaves no timer running.
      StopTimer();
      startDiskLayout();
      m_timerId = startTimer(PHASE_MS);
      m_state = STATE_RESTORE;
      break;
    case STATE_RESTORE:
      UpdateRestoreProgress();
      // Asked after the display is updated; the finalization then starts on the next tick, 300 ms
      // later.
      if (m_catcher.IsRestoreDone()) m_state = STATE_FINALIZE;
      break;
    case STATE_FINALIZE:
      // The ticks end here, as nothing below starts the timer again. An error in the finalization
      // therefore does not repeat it on a next tick.
      StopTimer();
      FinalizeRecovery();
      m_state = STATE_COMPLETE;
      CompleteRecovery();
      break;
    default:
      break;
  }
}

void YStatusPage::ShowCheck(QLabel* label) {
  label->setPixmap(QPixmap(HostPicturePath("check.png")));
}

void YStatusPage::startDiskLayout() {
  m_pRestoringVolume->setText(QStringLiteral("<b>Restoring Volume Layout Info</b>"));
  m_pRestoringSystem->setText(QStringLiteral("Restoring System"));
  m_pFinalizing->setText(QStringLiteral("Finalizing Recovery"));
  m_pCurrentObject->clear();
  m_pCurrentFile->clear();
  m_pCurrentThroughput->setText(Text(m_catcher.GetThroughputText()));
  // Paints the new texts now, before the layout work begins.
  QCoreApplication::processEvents();
  if (!DrDebug()) {
    RunWorkItem("YStatusPage::startDiskLayout", [this] { RestoreDiskLayout(); });
    const TQ::YString bootDrive =
        TQ::YUtil::AppendPathSep(m_context->GetBootDriveLetter(), TQ::YString("\\"));
    TQ::YWinpeUtil::EnablePagefile(TQ::YString(bootDrive + "drpagefile.sys"));
    SvcGetGlobal()->GetWinpeUtil().SetRestoredBootDrive(bootDrive);
    // The trace file moves to the boot drive under its usual name, so the trace goes on there.
    if (TQ::YLogBase* logger = SvcGetGlobalLogger())
      logger->Move(TQ::YString(bootDrive + SvcGetOEMDataEx()->traceFileName));
  }
  DeleteServerInfo();
  QCoreApplication::processEvents();
}

void YStatusPage::RestoreDiskLayout() { m_manager->RestoreServerInfo(*m_context); }

void YStatusPage::UpdateRestoreProgress() {
  // Runs on every tick of the restore, so it sets all texts anew and needs no separate step for
  // entering the phase.
  ShowCheck(m_pRestVolumeLayoutDone);
  m_pRestoringVolume->setText(QStringLiteral("Restoring Volume Layout Info"));
  m_pRestoringSystem->setText(QStringLiteral("<b>Restoring System</b>"));
  m_pFinalizing->setText(QStringLiteral("Finalizing Recovery"));
  m_pCurrentObject->setText(Text(m_catcher.GetCurrentObject()));
  m_pCurrentFile->setText(Text(m_catcher.GetCurrentFile()));
  m_pCurrentThroughput->setText(Text(m_catcher.GetThroughputText()));
}

void YStatusPage::FinalizeRecovery() {
  // The check mark for the system restore appears only here, once the catcher has reported the
  // end.
  ShowCheck(m_pRestSystemDone);
  m_pCurrentObject->clear();
  m_pCurrentFile->clear();
  m_pCurrentThroughput->clear();
  m_pRestoringVolume->setText(QStringLiteral("Restoring Volume Layout Info"));
  m_pRestoringSystem->setText(QStringLiteral("Restoring System"));
  m_pFinalizing->setText(QStringLiteral("<b>Finalizing Recovery</b>"));
  if (!DrDebug()) m_manager->FinalizeRestore(*m_context);
}

void YStatusPage::CompleteRecovery() {
  ShowCheck(m_pFinalRecoveryDone);
  m_pFinalizing->setText(QStringLiteral("Finalizing Recovery"));
  m_pRestoreMessage->setText(QStringLiteral("Your recovery has completed."));
  m_window->GetApp()->Information(QStringLiteral("Recovery Complete"), GuiText(PEM_BOX_TITLE));
  // Enabled after the message call has returned; until then Next, Back and Cancel are all off.
  m_window->SetNextEnabled(true);
}

void YStatusPage::DeleteServerInfo() { TQ::YFileUtil::DeleteFileW(ServerInfoPath()); }

// The qualified call goes straight to YSeriesDialog and passes over any Next of the classes in
// between.
void YStatusPage::Next() { YSeriesDialog::Next(); }
