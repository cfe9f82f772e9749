// The wizard's restore status page: it rebuilds the disk layout, follows
// the backup server's restore of the volumes through its own catcher and
// finalizes the restored system, ticking each phase off as it ends.
#pragma once

#include "dr/pem/page_base.h"
#include "dr/pem/vam_status_catcher.h"
#include "ui_status_form.h"

class YStatusPage : public YPageBase, public Ui::YStatusForm {
  Q_OBJECT
 public:
  enum : int { PHASE_MS = 300 };
  enum : uint32_t {
    STATE_SHOWN = 0,
    STATE_LAYOUT = 1,
    STATE_RESTORE = 2,
    STATE_FINALIZE = 3,
    STATE_COMPLETE = 4,
  };

  explicit YStatusPage(YMainWindow* window);

  void Next() override;

  uint32_t GetState() const { return m_state; }
  const YVamStatusCatcher& GetCatcher() const { return m_catcher; }

 protected:
  void showEvent(QShowEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void Tick();
  void startDiskLayout();
  void RestoreDiskLayout();
  void UpdateRestoreProgress();
  void FinalizeRecovery();
  void CompleteRecovery();
  void DeleteServerInfo();
  void ShowCheck(QLabel* label);
  void StopTimer();

  YVamStatusCatcher m_catcher;
  uint32_t m_state = STATE_SHOWN;
  int m_timerId = 0;
};
