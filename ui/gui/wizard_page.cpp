/*
 * The overload without an error builds a generic one and calls the other, which gets the page from
 * the subclass's MakeErrorPage.
 */
#include "ui/gui/wizard_page.h"

#include "ui/gui/series_window.h"

namespace {

constexpr uint32_t kGenericLevel = 48;
constexpr uint32_t kGenericCode = 66;

}  // namespace

YWizardPage::YWizardPage(YSeriesWindow* window) : YSeriesDialog(window) {}

YWizardPage::~YWizardPage() {}

void YWizardPage::ShowErrorPage(const TQ::YError& error) {
  YSeriesWindow* window = GetWindow();
  window->AddPage(MakeErrorPage(error));
  // Must follow AddPage: with three pages before it, the count is now 4 and index 3 is the new
  // page.
  window->SetPageIndex(window->GetPageCount() - 1);
}

void YWizardPage::ShowErrorPage() {
  ShowErrorPage(
      TQ::YError(kGenericLevel, kGenericCode, TQ::YERROR_KIND_STATUS, 0, "", "", nullptr));
}
