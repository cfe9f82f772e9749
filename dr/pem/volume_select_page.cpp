/*
 * Loads the recovery context, lists the source volumes and stores the operator's choice. Showing
 * the page starts a short timer, whose event loads the context on a work item and then fills the
 * view on the GUI thread; loading a driver repeats both steps. After each filling, the number of
 * volumes that can be placed decides whether Next is enabled and which message appears. Next asks
 * for confirmation before it writes the ticks into the context.
 */
#include "dr/pem/volume_select_page.h"

#include <QTimerEvent>
#include <QTreeWidgetItemIterator>

#include "dr/pem/main_window.h"
#include "dr/pem/pem_app.h"
#include "dr/pem/pem_catalogue.h"
#include "dr/pem/volume_item.h"
#include "dr/pem/work_item.h"
#include "sup++/core/y_error.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/y_winpe_util.h"
#include "sup/trace/trace.h"
#include "ui/gui/gui_catalogue.h"
#include "ui/gui/gui_util.h"

namespace {

constexpr int kLabelColumnWidth = 200;

// With this option Next is allowed even if a boot or system volume cannot be placed.
bool DrDebug() { return TQ::YUtil::GlobalCheckCommandlineOption(TQ::YString("drDebug")); }

}  // namespace

YVolumeSelectPage::YVolumeSelectPage(YMainWindow* window) : YPageBase(window) {
  setupUi(this);
  m_pMessage->setText(GuiText(PEM_VOLUME_MESSAGE));
  m_pVolumeView->setHeaderLabels({GuiText(PEM_LABEL_HEADER), GuiText(PEM_TYPE_HEADER),
                                  GuiText(PEM_SIZE_HEADER), GuiText(PEM_CRITICAL_HEADER)});
  m_pVolumeView->setSortingEnabled(false);
  m_pVolumeView->setRootIsDecorated(false);
  m_pVolumeView->setColumnWidth(0, kLabelColumnWidth);
  m_pVolumeView->sortItems(0, Qt::AscendingOrder);
  connect(m_pLoadDriver, &QPushButton::clicked, this, &YVolumeSelectPage::SlotLoadDriver);
}

void YVolumeSelectPage::showEvent(QShowEvent*) {
  m_window->SetBackEnabled(false);
  // If the page is shown again before the timer fires, the old timer goes first, so that one load
  // runs and not two. An id of 0 means that none is pending.
  if (m_timerId) killTimer(m_timerId);
  m_timerId = startTimer(LOAD_DELAY_MS);
}

void YVolumeSelectPage::timerEvent(QTimerEvent* event) {
  if (event->timerId() != m_timerId) return;
  // Qt timers repeat, so this one is ended before the load; otherwise it could fire again while a
  // message box is open.
  killTimer(m_timerId);
  m_timerId = 0;
  try {
    // Waits for the load to end, so the view is filled from a complete context. An error of the
    // load comes back here and leads to the error page.
    RunWorkItem("YVolumeSelectPage::timerEvent", [this] { LoadServerInfo(); });
    FillVolumeView();
  } catch (const TQ::YError& error) {
    ShowErrorPage(error);
  }
}

void YVolumeSelectPage::LoadServerInfo() {
  // The context's load adds to the models it holds: each load starts from
  // an empty context, so that a reload shows the document and disks as
  // they are now.
  *m_context = TQ::DR::YServerInfoRecoveryContext();
  m_context->Initialize(ServerInfoPath());
}

// Handles its own errors with a box and a disabled Next; they do not reach the callers' handlers.
void YVolumeSelectPage::FillVolumeView() {
  try {
    m_pVolumeView->clear();
    const TQ::DR::YServerInfoContext& source = m_context->m_sourceServerInfo;
    for (uint32_t i = 0; i < source.GetVolumeCount(); ++i) {
      const TQ::YVolume volume = source.GetVolume(i);
      auto* item = new YVolumeItem(m_pVolumeView, volume);
      // Comes before the test for critical volumes, so a boot or system volume that cannot be
      // placed loses its tick too. The row can no longer be ticked, and Next will deselect the
      // volume.
      if (!m_context->HaveAllVolumeExtentsBeenAssigned(volume)) {
        item->setFlags(Qt::ItemIsSelectable);
        item->setCheckState(0, Qt::Unchecked);
      } else if (!item->IsCritical()) {
        // Takes the tick from the context's present selection. A critical volume that can be
        // placed skips this and keeps the tick its constructor set.
        item->setCheckState(
            0, m_context->IsSourceVolumeSelected(volume) ? Qt::Checked : Qt::Unchecked);
      }
      item->setExpanded(true);
    }
    ToggleFailedVolumeBlurb();
  } catch (const TQ::YError& error) {
    YGUtil::DisplayError(error);
    m_window->SetNextEnabled(false);
  }
}

uint32_t YVolumeSelectPage::CountAssignableVolumes() const {
  const TQ::DR::YServerInfoContext& source = m_context->m_sourceServerInfo;
  uint32_t count = 0;
  for (uint32_t i = 0; i < source.GetVolumeCount(); ++i)
    if (m_context->HaveAllVolumeExtentsBeenAssigned(source.GetVolume(i))) ++count;
  return count;
}

bool YVolumeSelectPage::IsCriticalVolumeMissing() const {
  const TQ::DR::YServerInfoContext& source = m_context->m_sourceServerInfo;
  for (uint32_t i = 0; i < source.GetVolumeCount(); ++i) {
    const TQ::YVolume volume = source.GetVolume(i);
    if ((volume.IsBoot() || volume.IsSystem()) &&
        !m_context->HaveAllVolumeExtentsBeenAssigned(volume))
      return true;
  }
  return false;
}

void YVolumeSelectPage::ToggleFailedVolumeBlurb() {
  uint32_t count = 0;
  // The count can be captured by reference because RunWorkItem returns only when the body has
  // ended.
  RunWorkItem("YVolumeSelectPage::ToggleFailedVolumeBlurb",
              [&] { count = CountAssignableVolumes(); });
  const uint32_t total = m_context->m_sourceServerInfo.GetVolumeCount();
  // A machine rebuilt without its boot or system volume cannot start.
  m_window->SetNextEnabled(count >= 1 && (DrDebug() || !IsCriticalVolumeMissing()));
  QString text;
  // Also the case of a document without volumes, where the total is 0 as well.
  if (count == 0) {
    m_window->SetNextEnabled(false);
    text = QStringLiteral(
        "No suitable volumes found! Load storage driver or check hardware connections.");
  } else if (count < total) {
    // With three source volumes of which two can be placed, this reads "Only 2 of 3 drives
    // available for restore."
    text = QStringLiteral(
               "Only %1 of %2 drive%3 available for restore.<br>Load storage driver, "
               "check hardware connections, or proceed without restoring all volumes.")
               .arg(count)
               .arg(total)
               .arg(total == 1 ? "" : "s");
  }
  // All volumes can be placed: nothing is logged and no box appears.
  if (text.isEmpty()) return;
  Msg(DR_TRACE, "%s", text.toUtf8().constData());
  Tell(text);
}

bool YVolumeSelectPage::Ask(const QString& text) {
  return m_window->GetApp()->Question(text, GuiText(PEM_BOX_TITLE));
}

void YVolumeSelectPage::Tell(const QString& text) {
  m_window->GetApp()->Information(text, GuiText(PEM_BOX_TITLE));
}

// The disk list is shown only if the first question was answered with yes.
bool YVolumeSelectPage::ConfirmSelection() { return ConfirmRestore() && ConfirmDiskList(); }

bool YVolumeSelectPage::ConfirmRestore() { return Ask(GuiText(PEM_CONFIRM_RESTORE)); }

bool YVolumeSelectPage::ConfirmDiskList() {
  // The disks this machine offers for the rebuild: the ones the layout
  // restore may erase.
  QString text = GuiText(PEM_DISK_LIST) + "<br>";
  const TQ::DR::YServerInfoContext& destination = m_context->m_destinationServerInfo;
  for (uint32_t i = 0; i < destination.GetDiskCount(); ++i) {
    const TQ::YDisk disk = destination.GetDisk(i);
    // Disks that are not selected as destinations are left out of the list.
    if (!m_context->IsDestinationDiskSelected(disk)) continue;
    text += "<br>" + QString::fromUtf8(disk.GetIdentificationString().c_str()) + " (" +
            QString::fromUtf8(disk.GetBusTypeString().c_str()) + ")";
  }
  return Ask(text + "<br><br>" + GuiText(PEM_CONFIRM_RESTORE));
}

void YVolumeSelectPage::Next() {
  // A refusal leaves the page and the context as they were.
  if (!ConfirmSelection()) return;
  // The iterator also visits the child rows of mount paths. They are plain tree items, so the cast
  // gives null and they are passed over.
  for (QTreeWidgetItemIterator it(m_pVolumeView); *it; ++it) {
    const auto* item = dynamic_cast<const YVolumeItem*>(*it);
    if (!item) continue;
    if (item->checkState(0) == Qt::Checked) {
      m_context->SelectSourceVolume(item->GetVolume());
      Msg(DR_TRACE, "Volume Selected: %s", item->GetVolume().GetLabel().c_str());
    } else {
      // Deselecting is needed as well, since the context may hold the volume as selected from
      // before.
      m_context->DeselectSourceVolume(item->GetVolume());
    }
  }
  YSeriesDialog::Next();
}

void YVolumeSelectPage::SlotLoadDriver() {
  const TQ::YString path = ChooseDriverPackage();
  // No package was chosen, so nothing is loaded and no message appears.
  if (path.empty()) return;
  try {
    // The driver comes first, so that the reload can find the disks it brings.
    TQ::YWinpeUtil::LoadDriver(path);
    RunWorkItem("YVolumeSelectPage::SlotLoadDriver", [this] { LoadServerInfo(); });
    FillVolumeView();
    Tell(GuiText(PEM_DRIVER_LOADED));
  } catch (const TQ::YError&) {
    // Reached by an error of the driver or of the reload alike.
    Tell(GuiText(PEM_DRIVER_FAILED));
  }
}
