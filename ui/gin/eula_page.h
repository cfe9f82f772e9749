// The licence page: shown only when the product is not installed; Next
// only while the agreement is checked, and the page leaves the wizard
// once passed, so Back never returns to it.
#pragma once

#include "ui/gin/page_base.h"
#include "ui_eula_form.h"

class YEulaPage : public YPageBase, public Ui::YEulaForm {
  Q_OBJECT
 public:
  explicit YEulaPage(YMainWindow* window);

  bool ShouldShow() const override;
  void Next() override;

 protected:
  void PageShown() override;

 private slots:
  void SlotAgreeCheckBoxClicked();
};
