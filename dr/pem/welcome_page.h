// The page that opens the wizard: a welcome and a warning that the
// wizard erases disks.
#pragma once

#include "dr/pem/page_base.h"
#include "ui_welcome_form.h"

class YWelcomePage : public YPageBase, public Ui::YWelcomeForm {
  Q_OBJECT
 public:
  explicit YWelcomePage(YMainWindow* window);
};
