/*
 * Gives a page its default behaviour: it is shown, lets Next leave it, and moves the window by one
 * index or closes it with result 0.
 */
#include "ui/gui/series_dialog.h"

#include "ui/gui/series_window.h"

YSeriesDialog::YSeriesDialog(YSeriesWindow* window)
    : YDialogBase(window, Qt::WindowFlags()), m_window(window) {}

YSeriesDialog::~YSeriesDialog() {}

bool YSeriesDialog::ShouldShow() const { return true; }

bool YSeriesDialog::PageDone() { return true; }

void YSeriesDialog::Next() { m_window->SetPageIndex(m_window->GetPageIndex() + 1); }

void YSeriesDialog::Cancel() { m_window->done(0); }

void YSeriesDialog::Back() { m_window->SetPageIndex(m_window->GetPageIndex() - 1); }
