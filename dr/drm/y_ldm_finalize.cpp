// The rebuilt dynamic disks come up as a foreign group in the restored
// system: a diskpart script on the boot drive imports every disk's group,
// run once by the post-restore runner from "drp3cmd.ini".
#include <algorithm>

#include "dr/drm/y_info_managers.h"
#include "dr/drm/y_server_info_recovery_context.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/file/y_file.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_guid_util.h"

namespace TQ {
namespace DR {

namespace {

const char kPrefix[] = "YLdmInfoManager:";
const char kFile[] = "dr\\drm\\YLdmInfoManager";
const uint32_t kSaveFailed = 19;
const uint32_t kPathConfig = 6;

YString OnBootDrive(const YServerInfoRecoveryContext& context, const char* name) {
  return YUtil::AppendPathSep(context.GetBootDriveLetter(), "\\") + name;
}

}  // namespace

YString YLdmInfoManager::CreateDiskpartImportScript(YServerInfoRecoveryContext& context) const {
  const YString path = OnBootDrive(context, "importscript.txt");
  const uint32_t disks = std::max(context.m_sourceServerInfo.GetDiskCount(),
                                  context.m_destinationServerInfo.GetDiskCount());
  // Every disk number, dynamic or not: noerr lets diskpart pass the others.
  YString script;
  for (uint32_t i = 0; i < disks; ++i)
    script += "select disk " + YUtil::NumberToString(i) + "\r\nimport noerr\r\n";
  try {
    YFileBase::PutContents(path, static_cast<uint32_t>(script.size()), script.c_str());
  } catch (const YError&) {
    ClassTrace(CRITICAL, kPrefix, "Failed to save diskpart script " + path);
    YRaiseInfo(CRITICAL, kSaveFailed, YERROR_KIND_STATUS, __LINE__, kFile,
               "TQ::DR::YLdmInfoManager::CreateDiskpartImportScript", path.c_str());
  }
  ClassTrace(DR_TRACE, kPrefix, "Created diskpart script at path: " + path);
  return path;
}

void YLdmInfoManager::FinalizeRestore(YServerInfoRecoveryContext& context) const {
  const YString script = CreateDiskpartImportScript(context);
  const YString log = OnBootDrive(context, "importlog.txt");
  YProfile profile(YProfile::CLOSED);
  profile.Create(YUtil::GetPathName(kPathConfig, "drp3cmd.ini"));
  const YString command = "cmd.exe /c diskpart.exe /s " + script + " > " + log;
  ClassTrace(DR_TRACE, kPrefix, "Establishing runonce command for diskpart import: ");
  ClassTrace(DR_TRACE, kPrefix, "  " + command);
  profile.PutString("postRestoreCommands", YWinUtil::GetGuidString(), command);
  profile.Close();
}

}  // namespace DR
}  // namespace TQ
