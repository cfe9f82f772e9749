/*
 * Lets the operator choose a network adapter and sets its address by running netsh and reading its
 * text output. Showing the page fills the adapter list, and a change of selection makes the slot
 * read that adapter's settings into the fields. Leaving the page runs ApplyNetworkSettings, which
 * starts the set command, waits for it, then asks for the address until one appears. A progress
 * dialog can cancel both waits, and the outcome is stored in the window's m_ipAddress.
 * m_dhcpEnabled keeps what netsh last reported, apart from what the tick box shows.
 */
#include "dr/pem/network_page.h"

#include <QApplication>
#include <QMessageBox>

#include "dr/pem/main_window.h"
#include "dr/pem/netsh_runner.h"
#include "dr/pem/pem_app.h"
#include "dr/pem/pem_catalogue.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_winpe_util.h"
#include "sup/net/address_text.h"
#include "sup/thread/thread.h"
#include "sup/trace/trace.h"
#include "ui/gui/gui_catalogue.h"

namespace {

const char kUnknown[] = "<unknown>";
const char kListCommand[] = "netsh interface show interface";
constexpr int kSettingLimit = 60;
constexpr int kReadingLimit = 120;
constexpr int kStepSeconds = 2;
constexpr int kRoundMs = 2000;

bool IsDottedAddress(const QString& text) {
  const QStringList parts = text.split('.');
  if (parts.size() != 4) return false;
  for (const QString& part : parts) {
    bool ok = false;
    if (part.isEmpty() || part.size() > 3 || part.toUInt(&ok) > 255 || !ok) return false;
  }
  return true;
}

bool IsAgentAddress(const QString& text) {
  _tagSYSADR address;
  return SvcGetAddressFromString(text.toUtf8().constData(), &address) == 0;
}

// Ignore or Cancel over a critical box with Cancel as default: true for
// Ignore.
bool AskToIgnore(QWidget* parent, const QString& text) {
  return QMessageBox::critical(parent, GuiText(PEM_BOX_TITLE), text,
                               QMessageBox::Ignore | QMessageBox::Cancel,
                               QMessageBox::Cancel) == QMessageBox::Ignore;
}

}  // namespace

YNetworkPage::YNetworkPage(YMainWindow* window) : YPageBase(window) { setupUi(this); }

// The signals are connected before the list is filled, because filling it is what triggers the
// first reading. UniqueConnection keeps a second showing from connecting them twice.
void YNetworkPage::showEvent(QShowEvent* event) {
  connect(m_pInterfaces, &QComboBox::currentIndexChanged, this,
          &YNetworkPage::SlotNetworkInterfaceChanged, Qt::UniqueConnection);
  connect(m_pLoadDriver, &QPushButton::clicked, this, &YNetworkPage::SlotLoadDriver,
          Qt::UniqueConnection);
  connect(m_pDhcp, &QCheckBox::clicked, this, &YNetworkPage::SlotDhcpChanged, Qt::UniqueConnection);
  // Filling the list reads the first adapter through the signal; a list
  // that stays empty reads the fields to their unknown state here.
  LoadInterfaces();
  if (m_pInterfaces->count() == 0) SlotNetworkInterfaceChanged(-1);
  // An adapter on DHCP that has no address yet gives way to the next one.
  while (m_pDhcp->isChecked() && m_pIpAddress->text().isEmpty() &&
         m_pInterfaces->currentIndex() >= 0) {
    // Selecting an index runs the slot at once, so the loop tests fresh values. After the last
    // adapter, index 2 of three, next is 3 and the selection becomes -1; the slot then unticks
    // DHCP, which ends the loop.
    const int next = m_pInterfaces->currentIndex() + 1;
    m_pInterfaces->setCurrentIndex(next < m_pInterfaces->count() ? next : -1);
  }
  QDialog::showEvent(event);
}

// Also run after a driver was loaded, to pick up new adapters. If netsh fails, its output is empty
// and so is the list.
void YNetworkPage::LoadInterfaces() {
  const YCommandResult list = RunCommandLine(QString::fromLatin1(kListCommand), false);
  // Clearing a filled list moves the selection to -1, and the first item added moves it to 0. Both
  // reach the slot, so the fields follow the new list.
  m_pInterfaces->clear();
  for (const QString& raw : list.output.split('\n')) {
    const QString line = raw.trimmed();
    // Skips blank lines, the column heading, which starts with "Admin", and the line of dashes
    // under it.
    if (line.isEmpty() || line.startsWith("Admin") || line.startsWith("-")) continue;
    // Admin state, state and type come before the name, which may have
    // blanks of its own.
    const QString name = line.section(' ', 3, -1, QString::SectionSkipEmpty);
    // "Enabled Connected Dedicated Ethernet 2" gives "Ethernet 2". A line of fewer than four words
    // has no name and is left out.
    if (!name.isEmpty()) m_pInterfaces->addItem(name);
  }
}

QString YNetworkPage::ShowCommand() const {
  return QStringLiteral("netsh interface ip show addresses name=\"%1\"")
      .arg(m_pInterfaces->currentText().trimmed());
}

// The index argument is ignored in favour of the list's current one. Without a selection no
// command runs, and the fields stay at their unknown state, disabled.
void YNetworkPage::SlotNetworkInterfaceChanged(int) {
  YCommandResult show;
  if (m_pInterfaces->currentIndex() >= 0) show = RunCommandLine(ShowCommand(), false);
  m_pDhcp->setEnabled(false);
  m_pDhcp->setChecked(false);
  m_dhcpEnabled = false;
  for (QLineEdit* field : {m_pIpAddress, m_pNetmask, m_pGateway}) {
    field->setText(QString::fromLatin1(kUnknown));
    field->setEnabled(false);
  }
  for (const QString& raw : show.output.split('\n')) {
    const QString line = raw.trimmed();
    QString key, value;
    if (line.isEmpty() || !SplitNetshLine(line, &key, &value)) continue;
    if (key == "DHCP enabled") {
      const bool dhcp = value == "Yes";
      m_pDhcp->setEnabled(true);
      m_pDhcp->setChecked(dhcp);
      m_dhcpEnabled = dhcp;
      // On DHCP the values still show, greyed.
      for (QLineEdit* field : {m_pIpAddress, m_pNetmask, m_pGateway}) {
        // Clearing replaces the unknown mark, so an adapter without an address ends up with an
        // empty field, which is what showEvent tests for. It also means the DHCP line must come
        // before the address lines, or their values would be wiped.
        field->clear();
        field->setEnabled(!dhcp);
      }
    } else if (key == "IP Address") {
      m_pIpAddress->setText(value);
    } else if (key == "Subnet Prefix") {
      // "10.0.0.0/24 (mask 255.255.255.0)": the mask without its ")".
      QString mask = value.section("mask", 1, -1).trimmed();
      mask.chop(1);
      m_pNetmask->setText(mask);
    } else if (key == "Default Gateway") {
      m_pGateway->setText(value);
    }
  }
}

// Changes nothing but whether the fields can be edited. m_dhcpEnabled is left alone, since it
// records the adapter's reported state and not the operator's wish.
void YNetworkPage::SlotDhcpChanged() {
  const bool manual = !m_pDhcp->isChecked();
  for (QLineEdit* field : {m_pIpAddress, m_pNetmask, m_pGateway}) field->setEnabled(manual);
}

void YNetworkPage::SlotLoadDriver() {
  const TQ::YString path = ChooseDriverPackage();
  // An empty path ends the slot without a message.
  if (path.empty()) return;
  YPemApp* app = m_window->GetApp();
  try {
    TQ::YWinpeUtil::LoadDriver(path);
    LoadInterfaces();
    app->Information(GuiText(PEM_DRIVER_LOADED), GuiText(PEM_BOX_TITLE));
  } catch (const TQ::YError&) {
    app->Information(GuiText(PEM_DRIVER_FAILED), GuiText(PEM_BOX_TITLE));
  }
}

bool YNetworkPage::PageDone() { return ApplyNetworkSettings(); }

// Undoes what an apply set up. Qt stacks override cursors, so this must run once for each
// setOverrideCursor.
void YNetworkPage::EndApply() {
  m_pProgress->hide();
  QApplication::restoreOverrideCursor();
}

// More than a test: when the answer is true, the address is already set to unknown and EndApply
// has run, so the caller has just to stop its process and return.
bool YNetworkPage::Cancelled() {
  if (!m_pProgress->IsCancelled()) return false;
  m_window->m_ipAddress = QString::fromLatin1(kUnknown);
  EndApply();
  return true;
}

// Returns true when the wizard may go on, which includes failures the operator chose to ignore. It
// blocks, but handles events between its waits.
bool YNetworkPage::ApplyNetworkSettings() {
  const QString adapter = m_pInterfaces->currentText().trimmed();
  QString command;
  const bool dhcp = m_pDhcp->isChecked();
  if (dhcp) {
    command = QStringLiteral("netsh interface ip set address \"%1\" dhcp").arg(adapter);
  } else {
    const QString address = m_pIpAddress->text().trimmed();
    const QString mask = m_pNetmask->text().trimmed();
    const QString gateway = m_pGateway->text().trimmed();
    // Refused before the cursor and the dialog are set up, so there is nothing to undo.
    if (!IsAgentAddress(address) || !IsDottedAddress(mask) || !IsDottedAddress(gateway))
      return false;
    command = QStringLiteral("netsh interface ip set address \"%1\" static %2 %3 %4 1")
                  .arg(adapter, address, mask, gateway);
  }
  Msg(DR_TRACE, "Setting network address with: %s", command.toUtf8().constData());

  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  // Each apply has a dialog of its own; the last one is kept for the page.
  delete m_pProgress;
  m_pProgress = new YProgressDialog(this);
  m_pProgress->SetCancelEnabled(true);
  m_pProgress->setModal(true);
  m_pProgress->SetMainText(QStringLiteral("Waiting for network configuration..."));
  m_pProgress->SetSubText(dhcp ? QStringLiteral("DHCP network configuration... (60s)")
                               : QStringLiteral("Static network configuration... (60s)"));
  // One bar of 120 covers both halves: setting runs from 0 to 60 and reading from 60 to 120.
  m_pProgress->SetProgress(0, 0, kReadingLimit);
  m_pProgress->show();
  // Lets the dialog paint before the blocking waits begin.
  QCoreApplication::processEvents();

  QProcess setter;
  setter.setProcessChannelMode(QProcess::MergedChannels);
  StartCommandLine(setter, command);
  setter.waitForStarted(NETSH_WAIT_MS);
  bool finished = false;
  // Thirty rounds of up to 2 s make the 60 s the dialog announces.
  for (int counter = 0; counter < kSettingLimit;) {
    if (Cancelled()) {
      setter.kill();
      setter.waitForFinished(NETSH_WAIT_MS);
      return false;
    }
    if (setter.waitForFinished(kRoundMs)) {
      finished = true;
      break;
    }
    counter += kStepSeconds;
    m_pProgress->SetProgress(counter, -1, -1);
    // The waits do not run the event loop, so a click on Cancel reaches the dialog here and is
    // seen at the start of the next round.
    QCoreApplication::processEvents();
  }
  // Catches a cancel that came in during the last round, when the loop ended without testing
  // again.
  if (Cancelled()) {
    setter.kill();
    setter.waitForFinished(NETSH_WAIT_MS);
    return false;
  }
  m_pProgress->SetProgress(kSettingLimit, -1, -1);

  // A process that never started or was ended by a signal has no exit code
  // of its own: it counts as a failure.
  const bool normalEnd = finished && setter.exitStatus() == QProcess::NormalExit &&
                         setter.error() != QProcess::FailedToStart;
  const int exitCode = normalEnd ? setter.exitCode() : -1;
  // A command still running after its time is stopped before the reading starts, so the two do not
  // work on the adapter at once.
  if (!finished) {
    setter.kill();
    setter.waitForFinished(NETSH_WAIT_MS);
  }
  if (!normalEnd || exitCode != 0) {
    QString output = QString::fromLocal8Bit(setter.readAll()).trimmed();
    // Asking for DHCP on an adapter that already has it makes netsh report a failure, though
    // nothing is wrong. It is recognised by the state read earlier with the box still ticked, or
    // by netsh's own words, and the operator is not asked.
    const bool alreadyDhcp =
        (m_dhcpEnabled && m_pDhcp->isChecked()) || output.startsWith("DHCP is already enabled");
    if (!alreadyDhcp) {
      if (finished)
        Msg(DR_TRACE, "Setting IP: netsh returned exit code%d: %s", exitCode,
            output.toUtf8().constData());
      else
        Msg(DR_TRACE, "Setting IP: timeout + Netsh returned exit code %d: %s", exitCode,
            output.toUtf8().constData());
      if (!finished) output = "(timeout) " + output;
      const QString text =
          QStringLiteral(
              "An error was returned from Windows while setting the network configuration. The "
              "restore will probably fail. If you want to try continuing anyway, you can press "
              "Ignore. Otherwise, please press Cancel and fix the configuration error before "
              "beginning the restore.\n\nDetails:\n%1\n\nExit code: %2\n%3")
              .arg(command, QString::number(exitCode), output);
      // Ignore falls through to the reading below, with the dialog and the wait cursor still in
      // place.
      if (!AskToIgnore(this, text)) {
        EndApply();
        return false;
      }
    }
  }

  m_pProgress->SetSubText(QStringLiteral("Retrieving current network configuration... (60s)"));
  const QString show = ShowCommand();
  QString address;
  YCommandResult last;
  // From 60 to 118 in steps of 2, up to thirty tries with a 2 s delay after each unsuccessful one;
  // the time netsh itself takes comes on top.
  for (int counter = kSettingLimit; counter < kReadingLimit; counter += kStepSeconds) {
    // Just leaves the loop: the call to Cancelled() below does the clean-up, so it happens once.
    if (m_pProgress->IsCancelled()) break;
    // Errors are merged into the output because the last answer is shown to the operator if no
    // address turns up.
    last = RunCommandLine(show, true);
    for (const QString& raw : last.output.split('\n')) {
      const QString line = raw.trimmed();
      QString key, value;
      if (!line.isEmpty() && SplitNetshLine(line, &key, &value) && key == "IP Address" &&
          !value.isEmpty()) {
        address = value;
        // The first address found wins. This leaves the loop over the lines, and the test below
        // leaves the loop over the tries.
        break;
      }
    }
    if (!address.isEmpty()) {
      m_pIpAddress->setText(address);
      break;
    }
    m_pProgress->SetProgress(counter, -1, -1);
    QCoreApplication::processEvents();
    SvcDelay(kRoundMs);
  }
  if (Cancelled()) return false;

  m_pProgress->SetProgress(kReadingLimit, -1, -1);
  // The cursor and dialog are put away before the question below, so neither way out of it has to
  // do so.
  EndApply();
  if (address.isEmpty()) {
    address = QString::fromLatin1(kUnknown);
    const QString output = "(timeout) " + last.output.trimmed();
    Msg(DR_TRACE, "Retrieving IP: timeout + Netsh returned: %d: %s", last.exitCode,
        output.toUtf8().constData());
    const QString text =
        QStringLiteral(
            "An error was returned from Windows while retrieving the network configuration. We "
            "were unable to determine your current IP address. If you know the address, you can "
            "press Ignore. Otherwise,please press Cancel and fix the configuration error before "
            "beginning the restore.\n\nDetails:\n%1\n\nExit code: %2\n%3")
            .arg(show, QString::number(last.exitCode), output);
    if (!AskToIgnore(this, text)) {
      m_window->m_ipAddress = address;
      return false;
    }
  }
  // After Ignore this is the unknown mark and not an empty text, and the page still counts as
  // done.
  m_window->m_ipAddress = address;
  return true;
}
