// YINS::YInstallPathManager: the path manager the installer owns. Until the
// Windows macros and the installed-product record are built, it knows no
// installed product (install_path_manager_least.cpp).
#pragma once

#include "ins/install_path_manager_base.h"

namespace YINS {

class YInstallPathManager : public YInstallPathManagerBase {
 public:
  explicit YInstallPathManager(YInstaller* installer);
  ~YInstallPathManager() override;

  // Throws (INS_EXC, 16): no product is recorded as installed.
  void GetInstalledProductInformation(TQ::YString& path, TQ::YString& version,
                                      uint32_t& build) const override;
  void PutInstalledProductInformation(const TQ::YString& version, uint32_t build) const override;
  // "defaultPath.win" of [install] in the install script, unexpanded;
  // "$programfiles$\$mfgDir$\$productDir$" without it.
  TQ::YString GetDefaultProductPath() const override;
};

}  // namespace YINS
