// The recovery wizard's window: the frame with the wizard's title, button
// texts and banner, the recovery context and manager, the console
// shortcut, the WinPE start-up and the agent's second start-up, and the
// wizard's pages in their order.
#pragma once

#include <QShortcut>
#include <QString>

#include "dr/drm/y_server_info_manager.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "ui/gui/series_window.h"

class YPemApp;

class YMainWindow : public YSeriesWindow {
  Q_OBJECT
 public:
  // The support library's steps that make this process the agent.
  enum : uint32_t { AGENT_STARTUP_FLAGS = 0x201e003f };

  // Prepares the WinPE network (unless started with -drDebug) and starts
  // the agent's steps. Throws TQ::YError when either fails.
  explicit YMainWindow(YPemApp* app);
  ~YMainWindow() override;

  // Adds the pages and shows the first.
  void Initialize() override;

  YPemApp* GetApp() const { return m_app; }
  // Ends the run with the reply; the close it makes is the only one the
  // application lets through.
  void done(int reply) override;
  bool IsEnding() const { return m_ending; }

  // The source and destination machines of the recovery with their
  // selections, and the manager that rebuilds and finalizes the layout.
  TQ::DR::YServerInfoRecoveryContext m_context;
  TQ::DR::YServerInfoManager m_manager;
  // The address shown to the operator; empty until the network is set.
  QString m_ipAddress;

 protected:
  // The current page's error becomes an error page.
  void PageFailed(const TQ::YError& error) override;

 private slots:
  void SlotOpenCmdWindow();

 private:
  YPemApp* m_app;
  QShortcut* m_consoleShortcut;
  bool m_ending = false;
};
