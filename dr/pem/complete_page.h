// The page that ends the wizard after a recovery: Cancel, enabled again
// whatever the pages before did with it, is the only way on.
#pragma once

#include "dr/pem/page_base.h"
#include "ui_complete_form.h"

class YCompletePage : public YPageBase, public Ui::YCompleteForm {
  Q_OBJECT
 public:
  explicit YCompletePage(YMainWindow* window);

 protected:
  void showEvent(QShowEvent* event) override;
};
