// The base of the recovery wizard's pages: what every page reaches (its
// window, the application's log, the main object) and the error page it
// shows when a step fails.
#pragma once

#include "sup++/core/y_error.h"
#include "sup++/core/y_main.h"
#include "sup++/trace/y_log_base.h"
#include "ui/gui/series_dialog.h"

class YMainWindow;

class YPageBase : public YSeriesDialog {
  Q_OBJECT
 public:
  explicit YPageBase(YMainWindow* window);
  ~YPageBase() override;

  // Appends an error page for the error and shows it.
  virtual void ShowErrorPage(const TQ::YError& error);
  // The same for a generic error (level 48, code 66).
  virtual void ShowErrorPage();

 protected:
  // F10, with any modifiers, opens a command prompt.
  bool eventFilter(QObject* watched, QEvent* event) override;

  YMainWindow* const m_window;
  TQ::YLog* const m_log;
  const TQ::YMain* const m_main;
};
