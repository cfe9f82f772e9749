// The wizard's network status page: it shows the address the operator
// gives the backup server, follows the restore of the disaster recovery
// object through the catcher's events, and moves on to the volume
// selection as soon as the server-info document is on the boot volume.
#pragma once

#include "dr/pem/page_base.h"
#include "dr/pem/vam_status_catcher.h"
#include "ui_network_status_form.h"

class YNetworkStatusPage : public YPageBase, public Ui::YNetworkStatusForm {
  Q_OBJECT
 public:
  enum : int { POLL_MS = 2000 };

  explicit YNetworkStatusPage(YMainWindow* window);

  const YVamStatusCatcher& GetCatcher() const { return m_catcher; }
  bool IsPolling() const { return m_timerId != 0; }
  bool DoesServerInfoExist() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void customEvent(QEvent* event) override;

 private:
  void StopPoll();
  void ShowBusy();

  YVamStatusCatcher m_catcher;
  int m_timerId = 0;
};
