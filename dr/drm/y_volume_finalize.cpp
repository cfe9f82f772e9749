// The restored system's mounted devices after a bare-metal restore: the
// rebuilt dynamic volumes got new identities, so the source's links of
// each such volume are pointed at the identity the mount manager gives it
// now.
#include <vector>

#include "dr/drm/y_info_managers.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "sup++/core/y_error.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_win_mount_mgr_api.h"
#include "sup++/win/y_winpe_util.h"
#include "sup/core/global_objects.h"

namespace TQ {
namespace DR {

namespace {

const char kPrefix[] = "YVolumeInfoManager:";
const char kHiveName[] = "restored_system";
const char kMountedDevices[] = "restored_system\\MountedDevices\\";

YString Text(const YVolumeCtx::_tagKERNEL_PATH& path) {
  return path.symbolicName + " " + path.deviceName + " " + path.identifier;
}

void TraceBoth(const char* first, const YString& source, const YString& current) {
  ClassTrace(DR_TRACE, kPrefix, first);
  ClassTrace(DR_TRACE, kPrefix, "  Source: " + source);
  ClassTrace(DR_TRACE, kPrefix, "  Current: " + current);
}

bool IsLdmIdentifier(const YString& identifier) {
  // The first occurrence, ignoring case, must open the text.
  return !identifier.empty() && identifier.Find("DMIO:ID", 0, false) == 0;
}

bool IsLink(const YString& symbolicName) {
  return symbolicName.StartsWith("\\??\\Volume", false) ||
         symbolicName.StartsWith("\\DosDevices\\", false);
}

}  // namespace

void YVolumeInfoManager::BuildKernelPathList(const YServerInfoContext& model,
                                             std::vector<YVolumeCtx::_tagKERNEL_PATH>& list) const {
  for (uint32_t v = 0; v < model.GetVolumeCount(); ++v) {
    const YVolume volume = model.GetVolume(v);
    for (uint32_t k = 0; k < volume.GetKernelPathCount(); ++k) {
      const YVolumeCtx::_tagKERNEL_PATH path = volume.GetKernelPath(k);
      ClassTrace(DR_TRACE, kPrefix, "Loaded kernel path " + Text(path));
      ClassTrace(DR_TRACE, kPrefix, "  From volume: " + volume.GetGuidPath());
      list.push_back(path);
    }
  }
}

void YVolumeInfoManager::CreateKernelPathMap(const YServerInfoRecoveryContext& context,
                                             KernelPathMap& map) const {
  std::vector<YVolumeCtx::_tagKERNEL_PATH> current;
  YVolUtil::BuildKernelPathList(current);
  std::vector<YVolumeCtx::_tagKERNEL_PATH> source;
  BuildKernelPathList(context.m_sourceServerInfo, source);

  // A rebuilt volume carries its source's GUID: its volume link is found
  // with the new identity on the current side.
  for (const YVolumeCtx::_tagKERNEL_PATH& s : source) {
    if (s.symbolicName.empty() || !s.symbolicName.StartsWith("\\??\\Volume", false)) continue;
    for (const YVolumeCtx::_tagKERNEL_PATH& c : current) {
      if (static_cast<const std::string&>(s.symbolicName) ==
          static_cast<const std::string&>(c.symbolicName)) {
        TraceBoth("Map for kernel path added ", Text(s), Text(c));
        map.emplace_back(s, c);
        break;
      }
      TraceBoth("No match for entry ", s.symbolicName, c.symbolicName);
    }
  }

  // The source's other links of the same volume (its drive letter) take
  // the same identity; the link that made the pair is noted again.
  KernelPathMap noted;
  for (const YVolumeCtx::_tagKERNEL_PATH& s : source)
    for (const auto& pair : map)
      if (static_cast<const std::string&>(s.identifier) ==
          static_cast<const std::string&>(pair.first.identifier)) {
        TraceBoth("Adding non-present link entry ", Text(s), Text(pair.second));
        noted.emplace_back(s, pair.second);
      }
  map.insert(map.end(), noted.begin(), noted.end());
}

void YVolumeInfoManager::FinalizeRestore(YServerInfoRecoveryContext& context) const {
  try {
    KernelPathMap map;
    CreateKernelPathMap(context, map);
    ClassTrace(DR_TRACE, kPrefix,
               "Created kernel restore map with " +
                   YUtil::NumberToString(static_cast<uint32_t>(map.size())) + " entries");
    {
      const YString hive = SvcGetGlobal()->GetWinpeUtil().GetRestoredSystemHive();
      ClassTrace(DR_TRACE, kPrefix, "Loading hive " + hive);
      YRegistry registry;
      registry.LoadHive(HKEY_LOCAL_MACHINE, kHiveName, hive);
      registry.Open(HKEY_LOCAL_MACHINE, kMountedDevices, 0, platform::KEY_ALL_ACCESS);
      ClassTrace(DR_TRACE, kPrefix, "Successfully mounted and opened MountedDevices key");
      for (const auto& pair : map) {
        const YVolumeCtx::_tagKERNEL_PATH& s = pair.first;
        if (!IsLdmIdentifier(s.identifier)) {
          ClassTrace(DR_TRACE, kPrefix, "Entry is not LDMIO " + Text(s));
          continue;
        }
        if (!IsLink(s.symbolicName)) {
          ClassTrace(DR_TRACE, kPrefix, "Entry is not a symbolic link " + Text(s));
          continue;
        }
        ClassTrace(DR_TRACE, kPrefix, "Creating ldm kernel path map in target registry");
        ClassTrace(DR_TRACE, kPrefix, "  Source: " + Text(s));
        ClassTrace(DR_TRACE, kPrefix, "  Destination: " + Text(pair.second));
        std::vector<unsigned char> bytes;
        YWinMountMgrApi::ConvertStringIdentifierToBinary(pair.second.identifier, bytes);
        registry.SetValueBinary(s.symbolicName, bytes);
      }
    }  // the key closes and the hive unloads, which writes it
    ClassTrace(DR_TRACE, kPrefix, "Successfully re-established ldm bindings");
  } catch (const YError& error) {
    ClassTrace(CRITICAL, kPrefix, "Failed to re-map ldm disk id's ", error);
    throw;
  }
}

}  // namespace DR
}  // namespace TQ
