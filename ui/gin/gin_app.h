// The installer's application: the install kernel, the installer's
// catalogue and the wizard window, or a silent run without one.
#pragma once

#include "ins/installer.h"
#include "sup++/core/y_auto_ptr.h"
#include "ui/gui/gui_application.h"

class YMainWindow;

class YGinApp : public YGuiApplication {
 public:
  // Throws TQ::YError (CRITICAL, the load's status) when the installer's
  // catalogue cannot be loaded.
  explicit YGinApp(TQ::YMain& main);
  ~YGinApp() override;

  // Makes the window, loads the install script and then runs silently or
  // the wizard, as the command line asks. Throws the script's or a silent
  // run's error, the error of the error page the wizard ended on, and the
  // error of a run that the window's end cancelled.
  int Run() override;

  YINS::YInstaller& GetInstaller() { return m_installer; }
  // Throws TQ::YError before Run has made the window.
  YMainWindow* GetMainWindow() { return m_mainWindow.Get(); }

 private:
  bool HasOption(const char* option) const;

  YINS::YInstaller m_installer;
  TQ::YAutoPtr<YMainWindow> m_mainWindow;
};
