// The wizard frame: a fixed 580 x 458 window with a banner, a stack of
// pages and the buttons Back, Next and Cancel. It owns the navigation
// rules (which page follows, when Back and Next are offered) and which
// button Enter presses.
#pragma once

#include <functional>

#include "sup++/core/y_error.h"
#include "sup++/text/y_string.h"
#include "ui/gui/dialog_base.h"
#include "ui_series_window.h"

class YSeriesDialog;

class YSeriesWindow : public YDialogBase, public Ui::YSeriesWindowForm {
  Q_OBJECT
 public:
  // Builds the form and connects the buttons; no page yet.
  YSeriesWindow(QWidget* parent, Qt::WindowFlags flags);
  ~YSeriesWindow() override;

  // Shows the first shown page; a program adds its pages first.
  void Initialize() override;

  // The stack takes the page as its child.
  void AddPage(YSeriesDialog* page);
  // Leaves the page first when it is the current one; the page is taken
  // out of the stack, not deleted.
  void RemovePage(YSeriesDialog* page);
  int GetPageCount() const;
  int GetPageIndex() const;
  // Null outside 0..count-1.
  YSeriesDialog* GetPageAtIndex(int index) const;
  YSeriesDialog* GetCurrentPage() const;
  // Moves to the page at index, or to the nearest shown page between it
  // and the current one; an index without a page changes nothing.
  void SetPageIndex(int index);

  void SetNextEnabled(bool enabled);
  void SetBackEnabled(bool enabled);
  void SetCancelEnabled(bool enabled);
  void SetNextVisible(bool visible);
  void SetBackVisible(bool visible);
  void SetCancelVisible(bool visible);
  bool IsNextEnabled() const;
  bool IsBackEnabled() const;
  bool IsCancelEnabled() const;
  bool IsNextVisible() const;
  bool IsBackVisible() const;
  bool IsCancelVisible() const;
  // UTF-8 texts.
  void SetNextText(const TQ::YString& text);
  void SetBackText(const TQ::YString& text);
  void SetCancelText(const TQ::YString& text);

  // Enter presses Next while it can be used, else Back where only Back
  // leads on, else Cancel.
  void DetermineDefaultButton();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A page's Next, Back or Cancel threw: no error may cross Qt's event
  // loop, so the window shows it here (the error box by default).
  virtual void PageFailed(const TQ::YError& error);

 private:
  void RunPageStep(const std::function<void(YSeriesDialog*)>& step);

 private slots:
  void SlotNext();
  void SlotBack();
  void SlotCancel();
};
