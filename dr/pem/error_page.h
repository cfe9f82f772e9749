// The page a failed step appends: the error's summary, a button that opens
// the trace in Notepad, and Cancel as the only way on.
#pragma once

#include "dr/pem/page_base.h"
#include "ui_error_form.h"

class YErrorPage : public YPageBase, public Ui::YErrorForm {
  Q_OBJECT
 public:
  YErrorPage(YMainWindow* window, const TQ::YError& error);

 protected:
  void showEvent(QShowEvent* event) override;

 private slots:
  // Notepad with the global trace file, without waiting for it.
  void SlotViewLog();

 private:
  TQ::YError m_error;
};
