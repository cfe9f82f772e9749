// The least form of the Windows path manager: no product record is read or
// written, no Windows macros are defined.
#include "ins/install_error.h"
#include "ins/install_path_manager.h"
#include "ins/installer.h"

namespace YINS {

YInstallPathManager::YInstallPathManager(YInstaller* installer)
    : YInstallPathManagerBase(installer) {}

YInstallPathManager::~YInstallPathManager() {}

void YInstallPathManager::GetInstalledProductInformation(TQ::YString&, TQ::YString&,
                                                         uint32_t&) const {
  RaiseInstallError(INS_EXC, 16, __LINE__,
                    "YINS::YInstallPathManager::GetInstalledProductInformation");
}

void YInstallPathManager::PutInstalledProductInformation(const TQ::YString&, uint32_t) const {}

TQ::YString YInstallPathManager::GetDefaultProductPath() const {
  return m_installer->InstallProfile().GetString("install", "defaultPath.win",
                                                 "$programfiles$\\$mfgDir$\\$productDir$");
}

}  // namespace YINS
