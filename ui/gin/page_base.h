// The base of the installer's pages: what every page reaches (its window,
// the installer with its log, the main object) and the error page it
// shows when a step fails.
#pragma once

#include "ins/installer.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_main.h"
#include "sup++/trace/y_log_base.h"
#include "ui/gui/wizard_page.h"

class YMainWindow;

class YPageBase : public YWizardPage {
  Q_OBJECT
 public:
  explicit YPageBase(YMainWindow* window);
  ~YPageBase() override;

  // The installer's macros, such as "$product$", expanded.
  virtual TQ::YString ExpandMacros(const TQ::YString& text) const;

 protected:
  YSeriesDialog* MakeErrorPage(const TQ::YError& error) override;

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
