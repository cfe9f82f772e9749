#include "ods++/server/vam/sysstate/y_boot_cfg_object.h"

#include <cstdint>

#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/util/path_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/winpe_tool.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_win_global.h"
#include "sup++/win/y_winpe_util.h"
#include "sup/core/global_objects.h"
#include "sup/trace/trace.h"

namespace {

const char kExportName[] = "bootcfg";
constexpr uint32_t kForever = 0xFFFFFFFF;

// The boot volume with its trailing backslash.
TQ::YString BootRoot() {
  return TQ::YUtil::AppendPathSep(TQ::YWinUtil::GetBootVolume(), TQ::YString("\\"));
}

// bcdedit by its bare name; the path is one argument of its own and never
// expanded, as a restored drive's text comes from the server.
void RunBcdedit(const char* verb, const TQ::YString& path) {
  TQ::RunWinpeTool("bcdedit", {verb, path.c_str()}, kForever);
}

bool HasTask(const YObjectBase::Context& context) {
  return context->m_jobContext && context->m_jobContext->IsTaskPresent();
}

}  // namespace

YBootCfgObject::YBootCfgObject(const std::shared_ptr<YObject>& parent,
                               const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info) {}

YBootCfgObject::~YBootCfgObject() {}

bool YBootCfgObject::IsBound() { return YVssObject::IsBound(); }

void YBootCfgObject::BackupInitialize(const Context& context) {
  const TQ::YString root = BootRoot();
  const bool guidPath = TQ::YVolUtil::IsGuidPath(root);
  const bool efi = !guidPath && TQ::YWinUtil::IsEfiBoot();
  const TQ::YString store = root + (efi ? "efi\\microsoft\\boot" : "boot");
  if (HasTask(context)) {
    if (!guidPath)
      Trace(VAM_OBJECT,
            efi ? "Exporting EFI boot configuration" : "Exporting EISA boot configuration");
    try {
      RunBcdedit("/EXPORT", root + kExportName);
    } catch (const TQ::YError& error) {
      Trace(CRITICAL, error.GetSummary() + " Failed to export BCD store");
      throw;
    }
  }
  if (guidPath) {
    AddFileToBackup(context, root, kExportName, false);
  } else {
    // The whole partition, the export included, but the locked live store.
    AddFileToBackup(context, root, "*", true);
    AddFileToExclude(context, store, "BCD*", false);
  }
  YVssObject::BackupInitialize(context);
}

void YBootCfgObject::BackupEnd(const Context& context) {
  if (HasTask(context)) TQ::YFileUtil::DeletePattern(BootRoot(), kExportName);
  YObjectBase::BackupEnd(context);
}

void YBootCfgObject::RestoreEnd(const Context& context) {
  // Outside WinPE nothing of the partition was restored to import.
  if (HasTask(context) && !TQ::YVolUtil::IsGuidPath(BootRoot())) {
    const TQ::YString drive = SvcGetGlobal()->GetWinpeUtil().GetRestoredBootDrive();
    RunBcdedit("/IMPORT", drive + kExportName);
    TQ::YFileUtil::DeletePattern(drive, kExportName);
  }
  YVssObject::RestoreEnd(context);
}
