// The base of the recovery wizard's pages: what every page reaches (its
// window, the window's recovery context and server info manager, the
// application's log, the main object) and the error page it shows when a
// step fails.
#pragma once

#include <QString>

#include "dr/drm/y_server_info_manager.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_main.h"
#include "sup++/trace/y_log_base.h"
#include "ui/gui/wizard_page.h"

class YMainWindow;

// A picture of the resource directory as the host opens it.
QString HostPicturePath(const char* name);

class YPageBase : public YWizardPage {
  Q_OBJECT
 public:
  explicit YPageBase(YMainWindow* window);
  ~YPageBase() override;

  // "Serverinfo\serverinfo.xml" on the boot volume, where the restore of
  // the disaster recovery object puts the server-info document.
  static TQ::YString ServerInfoPath();

 protected:
  YSeriesDialog* MakeErrorPage(const TQ::YError& error) override;

  // The driver package the operator picks, in its Windows form; empty
  // when none is picked.
  TQ::YString ChooseDriverPackage();

 protected:
  // F10, with any modifiers, opens a command prompt.
  bool eventFilter(QObject* watched, QEvent* event) override;

  YMainWindow* const m_window;
  TQ::DR::YServerInfoRecoveryContext* const m_context;
  TQ::DR::YServerInfoManager* const m_manager;
  TQ::YLog* const m_log;
  const TQ::YMain* const m_main;
};
