// The modal wait dialog of the network page: two texts, a progress bar and
// a Cancel button the page polls between its waits. It has no close box,
// so Cancel is the operator's only way out.
#pragma once

#include <QAbstractButton>
#include <QDialog>

#include "ui_progress_dialog.h"

class YProgressDialog : public QDialog, public Ui::YProgressDialog {
  Q_OBJECT
 public:
  explicit YProgressDialog(QWidget* parent);

  void SetMainText(const QString& text);
  void SetSubText(const QString& text);
  // A bound of -1 or less stays as it is.
  void SetProgress(int value, int minimum, int maximum);
  void SetCancelEnabled(bool enabled);
  // Cancel was pressed while it was enabled.
  bool IsCancelled() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private slots:
  void ButtonBoxClickedSlot(QAbstractButton* button);

 private:
  bool m_cancelled = false;
};
