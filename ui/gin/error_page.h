// The page a failed or cancelled run appends: the error's summary, the
// setup log on request, and Cancel as the only way on.
#pragma once

#include "ui/gin/page_base.h"
#include "ui_error_form.h"

class YErrorPage : public YPageBase, public Ui::YErrorForm {
  Q_OBJECT
 public:
  YErrorPage(YMainWindow* window, const TQ::YError& error);

  const TQ::YError& GetError() const { return m_error; }

 protected:
  void PageShown() override;

 private slots:
  // The whole setup log, read again at each press.
  void SlotViewLog();

 private:
  TQ::YError m_error;
};
