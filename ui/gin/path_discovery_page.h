// The path page: the folder to install into when the product is not
// installed; otherwise the choice between installing over the installed
// copy (upgrade, reinstall or downgrade by build) and removing it. Its
// Next starts the installer in the chosen mode.
#pragma once

#include <cstdint>

#include "ui/gin/page_base.h"
#include "ui_path_discovery_form.h"

class YPathDiscoveryPage : public YPageBase, public Ui::YPathDiscoveryForm {
  Q_OBJECT
 public:
  enum : uint32_t { NOT_INSTALLED = 0xFFFFFFFF };

  explicit YPathDiscoveryPage(YMainWindow* window);

  void Next() override;

 protected:
  void PageShown() override;

 private slots:
  void SlotBrowseForInstallPath();
  void SlotOptionChosen();

 private:
  // The mode the install option starts: by the installed build against
  // this package's.
  YINS::YInstaller::MODE InstallMode() const;

  TQ::YString m_path;
  TQ::YString m_version;
  uint32_t m_build = NOT_INSTALLED;
};
