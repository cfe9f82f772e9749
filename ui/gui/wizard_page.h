// A page of a program's wizard that answers a failed step with the
// program's error page, appended after the other pages and shown.
#pragma once

#include "sup++/core/y_error.h"
#include "ui/gui/series_dialog.h"

class YWizardPage : public YSeriesDialog {
  Q_OBJECT
 public:
  explicit YWizardPage(YSeriesWindow* window);
  ~YWizardPage() override;

  // Appends an error page for the error and shows it.
  virtual void ShowErrorPage(const TQ::YError& error);
  // The same for a cancelled or otherwise failed step without an error of
  // its own (level 48, code 66).
  virtual void ShowErrorPage();

 protected:
  // The program's error page for the error; the window takes it.
  virtual YSeriesDialog* MakeErrorPage(const TQ::YError& error) = 0;
};
