/*
 * Fills a server-info model from the running system and judges whether that system has the drivers
 * to start on virtual hardware. The disk, volume and pack managers each add their part to the same
 * model, removable items are then dropped, and the machine-wide texts follow. Backup runs this on
 * a new model and writes the result to a file.
 */
#include "dr/drm/y_server_info_manager.h"

#include "sup++/util/number_string.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup/core/os_version.h"

namespace TQ {
namespace DR {

namespace {

const char kPrefix[] = "YServerInfoManager:";

// ProcessDriverKeys later enables the first three in the restored system; atapi.sys is only
// checked for presence.
const char* const kP2VDrivers[] = {
    "%windir%\\System32\\Drivers\\lsi_sas.sys",
    "%windir%\\System32\\Drivers\\intelide.sys",
    "%windir%\\System32\\Drivers\\pciide.sys",
    "%windir%\\System32\\Drivers\\atapi.sys",
};

YString CountLine(const char* what, uint32_t count) {
  return YString(what) + YUtil::NumberToString(count);
}

}  // namespace

YServerInfoManager::YServerInfoManager()
    : YBase("YServerInfoManager", true),
      m_volumeManager(this),
      m_diskManager(this),
      m_ldmManager(this) {}

// Delegates to the default constructor so that the part managers point at this object and not at
// the one copied.
YServerInfoManager::YServerInfoManager(const YServerInfoManager&) : YServerInfoManager() {}

YServerInfoManager::~YServerInfoManager() {}

void YServerInfoManager::LoadFromSystem(YServerInfoContext& model) const {
  m_diskManager.LoadFromSystem(model);
  m_volumeManager.LoadFromSystem(model);
  m_ldmManager.LoadFromSystem(model);
  // Has to follow the loads, because a volume is recognised as removable through the disks in the
  // model.
  model.RemoveRemovableDisksAndVolumes();
  model.SetSystemRoot(YUtil::ExpandMacros("$systemRoot$"));
  model.SetBootPath(YWinUtil::GetBootVolume());
  model.SetP2VStatus(P2VStatusString(CheckP2VStatus()));
  // Only trace output follows, so a new model setting belongs above this return.
  if (!ClassTraceOn(DR_TRACE)) return;
  ClassTrace(DR_TRACE, kPrefix, "Successfully generated server info ");
  ClassTrace(DR_TRACE, kPrefix, CountLine("  Number of disks: ", model.GetDiskCount()));
  ClassTrace(DR_TRACE, kPrefix, CountLine("  Number of volumes: ", model.GetVolumeCount()));
  ClassTrace(DR_TRACE, kPrefix, CountLine("  Number of ldm packs: ", model.GetLdmPackCount()));
  ClassTrace(DR_TRACE, kPrefix, CountLine("  Number of vam objects: ", model.GetVamObjectCount()));
}

void YServerInfoManager::Backup(const YString& path) const {
  YServerInfoContext model;
  model.Initialize();
  LoadFromSystem(model);
  SaveAsXmlFile(model, path);
}

YServerInfoManager::P2V_STATUS YServerInfoManager::CheckP2VStatus() const {
  if (SvcGetOSVersion() < 0x600) return P2V_UNSUPPORTED;
  bool missing = false;
  for (const char* driver : kP2VDrivers) {
    const YString path = YWinUtil::ExpandEnvironmentMacros(driver);
    // The loop goes on after a miss so that every missing driver is traced.
    if (YFileUtil::DoesFileExist(path)) continue;
    ClassTrace(CRITICAL, kPrefix, "Driver necessary for P2V does not exist: " + path);
    missing = true;
  }
  if (missing) return P2V_ERROR;
  ClassTrace(VAM, kPrefix, "P2V status OK");
  return P2V_OK;
}

YString YServerInfoManager::P2VStatusString(P2V_STATUS status) const {
  switch (status) {
    case P2V_OK:
      // ProcessDriverKeys compares the stored status with exactly this text.
      return "OK";
    case P2V_UNSUPPORTED:
      return "UNSUPPORTED";
    default:
      return "ERROR";
  }
}

}  // namespace DR
}  // namespace TQ
