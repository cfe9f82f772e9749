/*
 * Shows the progress of a wait and remembers a press of Cancel without acting on it. The owner
 * sets texts and progress and asks IsCancelled between its steps, so the event loop must run in
 * between for a click to arrive.
 */
#include "dr/pem/progress_dialog.h"

#include <QPushButton>

YProgressDialog::YProgressDialog(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  // The title bar keeps its title but loses the close box (and the system
  // menu that carries it).
  setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                 ~(Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
  SetCancelEnabled(false);
  connect(m_buttonBox, &QDialogButtonBox::clicked, this, &YProgressDialog::ButtonBoxClickedSlot);
}

void YProgressDialog::SetMainText(const QString& text) { m_mainLabel->setText(text); }

void YProgressDialog::SetSubText(const QString& text) { m_subLabel->setText(text); }

void YProgressDialog::SetProgress(int value, int minimum, int maximum) {
  // The bounds go first because QProgressBar ignores a value outside its range. SetProgress(5, -1,
  // 10) keeps the minimum, sets the maximum to 10 and then shows 5.
  if (minimum > -1) m_progressBar->setMinimum(minimum);
  if (maximum > -1) m_progressBar->setMaximum(maximum);
  m_progressBar->setValue(value);
}

void YProgressDialog::SetCancelEnabled(bool enabled) {
  if (QPushButton* cancel = m_buttonBox->button(QDialogButtonBox::Cancel))
    cancel->setEnabled(enabled);
}

bool YProgressDialog::IsCancelled() const {
  const QPushButton* cancel = m_buttonBox->button(QDialogButtonBox::Cancel);
  // Disabling the button hides an earlier press and enabling it again brings the press back, since
  // only a new show clears the flag.
  return m_cancelled && cancel && cancel->isEnabled();
}

void YProgressDialog::ButtonBoxClickedSlot(QAbstractButton* button) {
  if (button == m_buttonBox->button(QDialogButtonBox::Cancel)) m_cancelled = true;
}

void YProgressDialog::showEvent(QShowEvent* event) {
  // The dialog can be shown again, and a press from its last use must not cancel the new wait.
  m_cancelled = false;
  QDialog::showEvent(event);
}
