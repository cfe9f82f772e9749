// A page of the wizard frame: the frame asks it whether it takes part in
// navigation and whether Next may leave it, and runs its Next, Back and
// Cancel when those buttons are pressed.
#pragma once

#include "ui/gui/dialog_base.h"

class YSeriesWindow;

class YSeriesDialog : public YDialogBase {
  Q_OBJECT
 public:
  // A child of the window (window flags 0) until the frame's stack takes it.
  explicit YSeriesDialog(YSeriesWindow* window);
  ~YSeriesDialog() override;

  // True: the page takes part in navigation.
  virtual bool ShouldShow() const;
  // True: Next may leave the page.
  virtual bool PageDone();
  // The window's next / previous page.
  virtual void Next();
  // Closes the window: its exec returns 0.
  virtual void Cancel();
  virtual void Back();

  YSeriesWindow* GetWindow() const { return m_window; }

 private:
  YSeriesWindow* m_window;
};
