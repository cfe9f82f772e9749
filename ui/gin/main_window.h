// The installer's window: the frame with the installer's title, button
// texts and banner, and its pages in their order (licence, path,
// progress, completion); error pages are added as errors are shown.
#pragma once

#include "ui/gui/series_window.h"

class YMainWindow : public YSeriesWindow {
  Q_OBJECT
 public:
  // A top-level window that can be minimised; the installer gives no
  // parent.
  explicit YMainWindow(QWidget* parent);
  ~YMainWindow() override;

  // Adds the pages and shows the first that takes part.
  void Initialize() override;

 protected:
  // The current page's error becomes an error page.
  void PageFailed(const TQ::YError& error) override;
};
