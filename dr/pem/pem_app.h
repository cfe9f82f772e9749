// The recovery wizard's application: its catalogue, the trace levels it
// runs with (reread from the configuration every 5 s), the wizard window
// and the keys that must not end the wizard.
#pragma once

#include "sup++/core/y_auto_ptr.h"
#include "sup++/thread/y_timer.h"
#include "sup++/trace/y_log_base.h"
#include "ui/gui/gui_application.h"

class YMainWindow;

class YPemApp : public YGuiApplication {
 public:
  enum : uint32_t { MESSAGE_LOADER_MS = 5000 };

  // Throws TQ::YError (CRITICAL, the load's status) when the wizard's
  // catalogue cannot be loaded.
  explicit YPemApp(TQ::YMain& main);
  ~YPemApp() override;

  // Makes the window (an earlier one goes), initialises it and runs it
  // modally: the window's reply.
  int Run() override;

  TQ::YLog& GetLog() { return m_log; }
  // Throws TQ::YError before Run has made the window.
  YMainWindow* GetMainWindow() { return m_mainWindow.Get(); }

 protected:
  // Escape and the close box do not end the wizard (only a page does);
  // Shift+F10 opens a command prompt wherever the focus is.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The message loader's body: "debugOutput" of section "debug" becomes
  // the enabled trace messages.
  static void LoadEnabledMessages();

  TQ::YLog m_log;
  TQ::YAutoPtr<YMainWindow> m_mainWindow;
  TQ::YTimer m_messageLoader;
};
