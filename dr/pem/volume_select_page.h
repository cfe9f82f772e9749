// The wizard's volume selection page: the recovery context is loaded from
// the server-info document and the running system, the source volumes are
// listed with what can be placed on this machine's disks, and Next, after
// two confirmations, records the operator's choice in the context.
#pragma once

#include "dr/pem/page_base.h"
#include "ui_volume_select_form.h"

class YVolumeSelectPage : public YPageBase, public Ui::YVolumeSelectForm {
  Q_OBJECT
 public:
  enum : int { LOAD_DELAY_MS = 10 };

  explicit YVolumeSelectPage(YMainWindow* window);

  void Next() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private slots:
  void SlotLoadDriver();

 private:
  void LoadServerInfo();
  void FillVolumeView();
  void ToggleFailedVolumeBlurb();
  uint32_t CountAssignableVolumes() const;
  // A boot or system volume whose extents cannot all be placed.
  bool IsCriticalVolumeMissing() const;
  bool ConfirmSelection();
  bool ConfirmRestore();
  bool ConfirmDiskList();
  bool Ask(const QString& text);
  void Tell(const QString& text);

  int m_timerId = 0;
};
