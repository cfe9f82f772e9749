// The wizard's network page: the operator picks an adapter and a DHCP or
// static IPv4 configuration, netsh applies it on Next, and the address
// the adapter then reports goes to the window for the next page.
#pragma once

#include "dr/pem/page_base.h"
#include "dr/pem/progress_dialog.h"
#include "ui_network_form.h"

class YNetworkPage : public YPageBase, public Ui::YNetworkForm {
  Q_OBJECT
 public:
  explicit YNetworkPage(YMainWindow* window);

  // Applies the settings: true once the adapter has an address (or the
  // operator chose to go on without one).
  bool PageDone() override;

  // The wait dialog of the last apply; null before the first.
  YProgressDialog* GetProgressDialog() const { return m_pProgress; }

 protected:
  void showEvent(QShowEvent* event) override;

 private slots:
  void SlotNetworkInterfaceChanged(int index);
  void SlotLoadDriver();
  void SlotDhcpChanged();

 private:
  void LoadInterfaces();
  bool ApplyNetworkSettings();
  // The end of an apply: the dialog hidden, the cursor back.
  void EndApply();
  bool Cancelled();
  QString ShowCommand() const;

  YProgressDialog* m_pProgress = nullptr;
  bool m_dhcpEnabled = false;
};
