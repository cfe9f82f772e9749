// The completion page: the message of the mode that ran; Cancel, the only
// button left, closes the window.
#pragma once

#include "ui/gin/page_base.h"
#include "ui_complete_form.h"

class YCompletePage : public YPageBase, public Ui::YCompleteForm {
  Q_OBJECT
 public:
  explicit YCompletePage(YMainWindow* window);

 protected:
  void PageShown() override;
};
