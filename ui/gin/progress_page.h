// The progress page: follows the installer's run every 10 ms (status,
// completed rules) and moves to the completion page when it ends; its
// Cancel stops the run and shows the cancelled error.
#pragma once

#include "ui/gin/page_base.h"
#include "ui_progress_form.h"

class YProgressPage : public YPageBase, public Ui::YProgressForm {
  Q_OBJECT
 public:
  enum : int { TIMER_MS = 10 };

  explicit YProgressPage(YMainWindow* window);

  void Cancel() override;

 protected:
  void PageShown() override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void StopTimer();

  int m_timerId = 0;
};
