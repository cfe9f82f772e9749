// The base of the toolkit's dialogs and windows, with a set-up hook for
// the windows derived from it.
#pragma once

#include <QDialog>

#include "sup++/core/y_base.h"

// The result code of a modal run, exactly as QDialog::exec gives it (an
// int, since exec is virtual in Qt 6).
using DIALOG_REPLY = int;
enum : DIALOG_REPLY {
  DIALOG_REPLY_REJECTED = QDialog::Rejected,  // done(0): a wizard's Cancel
  DIALOG_REPLY_ACCEPTED = QDialog::Accepted,
};

class YDialogBase : public QDialog, public TQ::YBase {
  Q_OBJECT
 public:
  YDialogBase(QWidget* parent, Qt::WindowFlags flags);
  ~YDialogBase() override;

  // Set-up after construction; nothing here.
  virtual void Initialize();
  // Runs the dialog modally; its result code.
  DIALOG_REPLY exec() override;
};
