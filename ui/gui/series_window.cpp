/*
 * Keeps one page of a stack current and the three buttons in step with it. A click goes through
 * RunPageStep to the current page, whose own Next, Back or Cancel then calls back into
 * SetPageIndex or closes the window. SetPageIndex first settles on a shown page, then sets Back,
 * Next and the stack's index in that order. The setters for enabling and visibility choose the
 * default button again from the state at that moment, so the order of calls decides the result.
 */
#include "ui/gui/series_window.h"

#include "ui/gui/gui_util.h"
#include "ui/gui/series_dialog.h"

namespace {

constexpr int kWidth = 580;
constexpr int kHeight = 458;

}  // namespace

YSeriesWindow::YSeriesWindow(QWidget* parent, Qt::WindowFlags flags) : YDialogBase(parent, flags) {
  setupUi(this);
  setFixedSize(kWidth, kHeight);
  connect(m_pBack, &QPushButton::clicked, this, &YSeriesWindow::SlotBack);
  connect(m_pNext, &QPushButton::clicked, this, &YSeriesWindow::SlotNext);
  connect(m_pCancel, &QPushButton::clicked, this, &YSeriesWindow::SlotCancel);
}

YSeriesWindow::~YSeriesWindow() {}

void YSeriesWindow::Initialize() { SetPageIndex(0); }

void YSeriesWindow::AddPage(YSeriesDialog* page) { m_pStack->addWidget(page); }

void YSeriesWindow::RemovePage(YSeriesDialog* page) {
  // The move must come before the removal, while the page still has its place in the stack. For
  // the last page there is no index + 1 and SetPageIndex does nothing; the stack then picks
  // another current page itself.
  if (page == GetCurrentPage()) SetPageIndex(GetPageIndex() + 1);
  m_pStack->removeWidget(page);
  DetermineDefaultButton();
}

int YSeriesWindow::GetPageCount() const { return m_pStack->count(); }

int YSeriesWindow::GetPageIndex() const { return m_pStack->currentIndex(); }

YSeriesDialog* YSeriesWindow::GetPageAtIndex(int index) const {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  return static_cast<YSeriesDialog*>(m_pStack->widget(index));
}

YSeriesDialog* YSeriesWindow::GetCurrentPage() const { return GetPageAtIndex(GetPageIndex()); }

void YSeriesWindow::SetPageIndex(int index) {
  const int current = GetPageIndex();
  if (!GetPageAtIndex(index)) return;
  // A hidden target gives way to the nearest shown page back toward the
  // current one, so a hidden page is never passed.
  const int step = current >= index ? 1 : -1;
  // With page 1 of three hidden, a move from 0 to 1 has step -1 and ends on 0, and a move from 2
  // to 1 has step 1 and ends on 2. Initialize asks for 0 while 0 is current, so the step is 1 and
  // a hidden first page gives way to the second.
  while (!GetPageAtIndex(index)->ShouldShow()) {
    index += step;
    if (!GetPageAtIndex(index)) return;
  }
  // Only the direct neighbour counts: a hidden page at index - 1 hides Back even when an earlier
  // page is shown. For index 0 the lookup of -1 gives null.
  YSeriesDialog* previous = GetPageAtIndex(index - 1);
  if (previous && previous->ShouldShow()) {
    SetBackVisible(true);
    SetBackEnabled(true);
  } else {
    SetBackVisible(false);
  }
  // Set on the button itself, so the default button stays as the Back calls above chose it.
  m_pNext->setEnabled(index + 1 < GetPageCount());
  m_pStack->setCurrentIndex(index);
}

void YSeriesWindow::SetNextEnabled(bool enabled) {
  m_pNext->setEnabled(enabled);
  DetermineDefaultButton();
}

void YSeriesWindow::SetBackEnabled(bool enabled) {
  m_pBack->setEnabled(enabled);
  DetermineDefaultButton();
}

void YSeriesWindow::SetCancelEnabled(bool enabled) {
  m_pCancel->setEnabled(enabled);
  DetermineDefaultButton();
}

void YSeriesWindow::SetNextVisible(bool visible) {
  m_pNext->setVisible(visible);
  DetermineDefaultButton();
}

void YSeriesWindow::SetBackVisible(bool visible) {
  m_pBack->setVisible(visible);
  DetermineDefaultButton();
}

void YSeriesWindow::SetCancelVisible(bool visible) {
  m_pCancel->setVisible(visible);
  DetermineDefaultButton();
}

bool YSeriesWindow::IsNextEnabled() const { return m_pNext->isEnabled(); }
bool YSeriesWindow::IsBackEnabled() const { return m_pBack->isEnabled(); }
bool YSeriesWindow::IsCancelEnabled() const { return m_pCancel->isEnabled(); }
// Hidden, not visible: a button of a window not shown yet is not hidden.
bool YSeriesWindow::IsNextVisible() const { return !m_pNext->isHidden(); }
bool YSeriesWindow::IsBackVisible() const { return !m_pBack->isHidden(); }
bool YSeriesWindow::IsCancelVisible() const { return !m_pCancel->isHidden(); }

void YSeriesWindow::SetNextText(const TQ::YString& text) {
  m_pNext->setText(QString::fromUtf8(text.c_str()));
}

void YSeriesWindow::SetBackText(const TQ::YString& text) {
  m_pBack->setText(QString::fromUtf8(text.c_str()));
  DetermineDefaultButton();
}

void YSeriesWindow::SetCancelText(const TQ::YString& text) {
  m_pCancel->setText(QString::fromUtf8(text.c_str()));
}

void YSeriesWindow::DetermineDefaultButton() {
  QPushButton* chosen = m_pCancel;
  // Back needs Next to be disabled, so a Next that is hidden yet enabled leaves Cancel as the
  // default.
  if (IsNextVisible() && IsNextEnabled())
    chosen = m_pNext;
  else if (IsBackVisible() && !IsNextEnabled())
    chosen = m_pBack;
  for (QPushButton* button : {m_pNext, m_pBack, m_pCancel}) button->setDefault(button == chosen);
}

bool YSeriesWindow::eventFilter(QObject* watched, QEvent* event) {
  return QDialog::eventFilter(watched, event);
}

void YSeriesWindow::PageFailed(const TQ::YError& error) { YGUtil::DisplayError(error); }

void YSeriesWindow::RunPageStep(const std::function<void(YSeriesDialog*)>& step) {
  // Without a page a click does nothing.
  YSeriesDialog* page = GetCurrentPage();
  if (!page) return;
  try {
    step(page);
  } catch (const TQ::YError& error) {
    PageFailed(error);
  }
}

void YSeriesWindow::SlotNext() {
  RunPageStep([](YSeriesDialog* page) {
    // PageDone runs inside the step as well, so an error it throws also reaches PageFailed.
    if (page->PageDone()) page->Next();
  });
}

void YSeriesWindow::SlotBack() {
  RunPageStep([](YSeriesDialog* page) { page->Back(); });
}

void YSeriesWindow::SlotCancel() {
  RunPageStep([](YSeriesDialog* page) { page->Cancel(); });
}
