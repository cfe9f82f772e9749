// The base of the installer's pages: what every page reaches (its window,
// the installer with its log, the main object) and the error page it
// shows when a step fails.
#pragma once

#include "ins/installer.h"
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

  // Appends an error page for a copy of the error and shows it.
  virtual void ShowErrorPage(const TQ::YError& error);
  // The same for the cancelled installation (level 48, code 66).
  virtual void ShowErrorPage();
  // The installer's macros, such as "$product$", expanded.
  virtual TQ::YString ExpandMacros(const TQ::YString& text) const;

 protected:
  // Runs PageShown when the wizard shows the page; a window restored from
  // its icon shows it again spontaneously and changes nothing. An error
  // of PageShown becomes an error page.
  void showEvent(QShowEvent* event) override;
  virtual void PageShown() {}

  YMainWindow* const m_window;
  YINS::YInstaller* const m_installer;
  TQ::YLog* const m_log;
  const TQ::YMain* const m_main;
};
